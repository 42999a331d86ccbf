/*
 * Reads the transfer log through one file object shared by the open, read and close functions, and
 * takes raw records apart into ParsedTransfer values. OpenTransferLog must come first;
 * ReadTransferRecord then moves through the file until it returns false. ParseTransfer touches no
 * file and keeps no state: it finds the ends of path, password and description by position in the
 * fixed-size fields.
 */
#include "post/transfer_log.h"

#include <algorithm>
#include <string>

#include "frame/console.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/exit.h"
#include "host/failure_report.h"
#include "host/path.h"
#include "host/typed_file.h"

namespace post {

namespace {

host::TypedFile transfer_log{TransferLogRecord::kSize};

[[noreturn]] void CannotOpenLog() {
  frame::ClearScreen();
  frame::WriteAt("Error ", frame::kErrorRow, 1, frame::kLightRed);
  constexpr char kText[] = "Can't open or find the BIMODEM.LOG file - aborting.";
  frame::WriteAt(kText, frame::kErrorRow, 7, frame::kWhite);
  host::EndFatal(kText);
}

bool IsBlank(uint8_t c) { return c == ' ' || c == 0; }

// Characters of a field, positions first..last (1-based, inclusive).
std::string Positions(const uint8_t* field, size_t first, size_t last) {
  // Covers empty parts: a blank description asks for 1..0, and a bare comma at position 12 asks
  // for the password 13..12.
  if (last < first) return std::string();
  return std::string(reinterpret_cast<const char*>(field + first - 1), last - first + 1);
}

void SetField(uint8_t* field, size_t size, std::string_view text, uint8_t pad) {
  size_t n = std::min(text.size(), size);
  std::copy_n(text.begin(), n, field);
  std::fill(field + n, field + size, pad);
}

// The stored part of a description whose last non-blank position is n > 60.
size_t DescriptionLineLength(const uint8_t* desc) {
  size_t k = 0;  // last space or NUL in positions 2..61
  // Starts at 61 because a blank there means the word ending at 60 fits whole. Position 1 is left
  // out so that at least one character precedes the break.
  for (size_t pos = kDescriptionLineMax + 1; pos >= 2; --pos) {
    if (IsBlank(desc[pos - 1])) {
      k = pos;
      break;
    }
  }
  if (k == 0) return kDescriptionLineMax;  // no word break: hard break at 60
  // Steps back over a run of spaces: with the last blanks at 57 and 58 and text up to 56, k is 58
  // and the result 56. If only spaces precede the break, m stays 1.
  size_t m = 1;
  for (size_t pos = k - 1; pos >= 1; --pos) {
    if (desc[pos - 1] != ' ') {
      m = pos;
      break;
    }
  }
  return m;
}

}  // namespace

void TransferLogRecord::SetPathField(std::string_view text, uint8_t pad) {
  SetField(data() + kPathFieldOffset, kPathFieldSize, text, pad);
}

void TransferLogRecord::SetDescription(std::string_view text, uint8_t pad) {
  SetField(data() + kDescriptionOffset, kDescriptionSize, text, pad);
}

void OpenTransferLog(std::string_view path) {
  host::SettingHint hint("the path of BIMODEM.LOG on kelvo2nd's command line (\"" +
                         std::string(path) + "\")");
  host::file_mode = host::kOpenRead | host::kShareDenyNone;
  transfer_log.Assign(path);
  if (transfer_log.Reset() != 0) CannotOpenLog();
  // The log holds a record when it is at least one record long; a shorter
  // file is at its end right after opening.
  host::FileInfo info;
  if (host::CurrentEnv()->Find(path, &info) != host::kDosOk ||
      info.size < int64_t(TransferLogRecord::kSize)) {
    transfer_log.Close();
    CannotOpenLog();
  }
}

bool ReadTransferRecord(TransferLogRecord* record) {
  return transfer_log.Read(record->data()) == 0;
}

int CloseTransferLog() { return transfer_log.Close(); }

ParsedTransfer ParseTransfer(const TransferLogRecord& record) {
  ParsedTransfer t;
  t.direction = record.Direction();
  t.status = record.Status();
  t.cps = record.Cps();

  const uint8_t* field = record.PathField();
  // p stops one past the path. For "C:\UP\A.ZIP,KEY" that is the comma at position 12: the path is
  // 1..11 and the password 13..15. A path that fills the field leaves p at 80, so the range is
  // tested before field[p - 1] is read.
  size_t p = 2;
  while (p <= kPathFieldSize && field[p - 1] != ',' && !IsBlank(field[p - 1])) ++p;
  t.path = Positions(field, 1, p - 1);
  if (p <= kPathFieldSize && field[p - 1] == ',') {
    t.has_password = true;
    size_t end = p + 1;
    while (end <= kPathFieldSize && !IsBlank(field[end - 1])) ++end;
    t.password = Positions(field, p + 1, end - 1);
  }
  t.name = std::string(host::BaseName(t.path));

  const uint8_t* desc = record.Description();
  // Reaches 0 for a blank field; n >= 1 is tested first, as desc[n - 1] would then lie before the
  // field.
  size_t n = kDescriptionSize;
  while (n >= 1 && IsBlank(desc[n - 1])) --n;
  t.description = Positions(desc, 1, n);
  if (n <= kDescriptionLineMax) {
    t.description_line = t.description;
  } else {
    t.description_line = Positions(desc, 1, DescriptionLineLength(desc));
  }
  return t;
}

}  // namespace post
