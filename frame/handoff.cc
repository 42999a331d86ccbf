/*
 * Passes one 16-bit number from one program to a later one through a small file named after the
 * node. Writer and reader both build the name from bbs.node_number, so it must be set, to the same
 * value, before either call. The reader also needs bbs.main_config filled in, as it compares the
 * number with the highest file area.
 */
#include "frame/handoff.h"

#include <cstdio>

#include "frame/config.h"
#include "frame/console.h"
#include "host/bytes.h"
#include "host/env.h"
#include "host/exit.h"
#include "host/failure_report.h"
#include "host/typed_file.h"

namespace frame {

namespace {

// The handoff file's one record: the upload area, 16-bit little-endian.
constexpr size_t kHandoffRecordSize = 2;
// Read with others free to read and write it.
constexpr uint8_t kModeShared = host::kOpenRead | host::kShareDenyNone;

}  // namespace

std::string NodeSuffix(uint8_t node) {
  // Three digits and the terminating zero fit exactly, as a uint8_t is at most 255: 7 gives "007".
  char text[4];
  std::snprintf(text, sizeof(text), "%03u", unsigned(node));
  return text;
}

std::string HandoffFileName(uint8_t node) { return "KELVO." + NodeSuffix(node); }

void WriteHandoff(uint16_t area) {
  uint8_t record[kHandoffRecordSize];
  host::PutU16(record, area);
  host::TypedFile file(kHandoffRecordSize);
  file.Assign(HandoffFileName(bbs.node_number));
  // Never written through a symbolic link planted in its place.
  host::IoCheck(file.RewriteAnew());
  host::IoCheck(file.Write(record));
  host::IoCheck(file.Close());
}

Handoff ReadHandoff() {
  host::TypedFile file(kHandoffRecordSize);
  file.Assign(HandoffFileName(bbs.node_number));
  host::file_mode = kModeShared;
  host::SettingHint hint(
      NodeNumberHint("kelvo1st writes KELVO.nnn for its node in its current directory"));
  if (file.Reset() != 0) {
    ClearScreen();
    std::string text =
        "ERROR - KELVO" + NodeSuffix(bbs.node_number) + "does not exist in this directory";
    WriteAt(text, 8, 7, kWhite);
    host::EndFatal(text);
  }
  uint8_t record[kHandoffRecordSize];
  host::IoCheck(file.Read(record));
  Handoff handoff;
  handoff.upload_area = host::GetU16(record);
  // A number out of range is flagged, not refused: 0 comes back as upload_area 0 with area_valid
  // false, so callers test the flag first.
  handoff.area_valid =
      handoff.upload_area >= 1 && handoff.upload_area <= bbs.main_config.HighestFileArea();
  host::IoCheck(file.Close());
  return handoff;
}

}  // namespace frame
