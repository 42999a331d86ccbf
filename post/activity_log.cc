#include "post/activity_log.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/console.h"
#include "frame/handoff.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/failure_report.h"
#include "host/path.h"
#include "host/typed_file.h"

namespace post {

namespace {

// A DOS text file may end in a Ctrl-Z mark; appending looks for one in the
// last block of 128 bytes, as the run time's append does.
constexpr uint8_t kEndOfFileMark = 26;
constexpr int64_t kEofBlock = 128;

// Where appending starts in a file that ends at `end`: the first
// end-of-file mark of the last block, else the end; with the bytes from
// there to the end, which the lines overwrite. False when the file cannot be
// examined.
struct AppendPlace {
  int64_t end = 0;
  int64_t position = 0;
  std::string overwritten;
};
bool FindAppendPlace(host::Env* env, int handle, AppendPlace* place) {
  place->position = place->end;
  if (place->end == 0) return true;
  int64_t start = std::max<int64_t>(0, place->end - kEofBlock);
  uint8_t block[kEofBlock];
  uint32_t done = 0;
  if (env->ReadAt(handle, start, block, uint32_t(place->end - start), &done) != host::kDosOk) {
    return false;
  }
  const uint8_t* mark = std::find(block, block + done, kEndOfFileMark);
  if (mark != block + done) {
    place->position = start + (mark - block);
    place->overwritten.assign(reinterpret_cast<const char*>(mark), size_t(block + done - mark));
  }
  return true;
}

// Puts back what the file held before a write that did not go through
// whole: the overwritten bytes, and the length.
void Restore(host::Env* env, int handle, const AppendPlace& place) {
  uint32_t done = 0;
  env->WriteAt(handle, place.position, place.overwritten.data(), uint32_t(place.overwritten.size()),
               &done);
  int64_t at = 0;
  if (env->Seek(handle, place.end, host::kSeekSet, &at) == host::kDosOk) {
    env->Write(handle, nullptr, 0, &done);
  }
}

// The row on which a failed write of the activity log is told, below the
// rows of the booking's own messages.
constexpr int kFailureRow = 14;

void ReportNotWritten(const std::string& name, std::string_view why) {
  frame::WriteAt("Error ", kFailureRow, 1, frame::kLightRed);
  frame::WriteAt(std::string(why) + name, kFailureRow, 8, frame::kWhite);
  host::ReportProblem(std::string(why) + name);
}

}  // namespace

std::string ActivityLogName() {
  return frame::bbs.home_path + "ACTIVITY." + frame::NodeSuffix(frame::bbs.node_number);
}

namespace {

// The row of the notice that the log is missing: free in every screen of
// the run (the bookings use 12 to 18, the errors 20).
constexpr int kNoticeRow = 19;
bool missing_told = false;

// A log that cannot be opened loses its lines, as the BBS has it; the first
// time in a run the sysop is told, on the screen and in the failure report.
void TellLogMissing() {
  if (missing_told) return;
  missing_told = true;
  std::string name = "ACTIVITY." + frame::NodeSuffix(frame::bbs.node_number);
  frame::WriteAt("Warning - " + name + " cannot be opened: no activity lines are written",
                 kNoticeRow, 1, frame::kYellow);
  host::ReportProblem(name +
                      " cannot be opened (it is appended to, never created): the run's "
                      "activity lines are lost");
}

// The log as the run holds it: opened at the first append of the run that
// finds it, closed by CloseActivityLog at the run's end. `end` is where the
// run's last lines ended the file; while the file still ends there, the
// next lines follow at once, as the last block holds no end-of-file mark.
struct HeldLog {
  std::string name;
  int handle = -1;
  int64_t end = -1;
};
HeldLog held;

// The handle of the log `name`, opened when the run holds none for it; -1
// when it cannot be opened (a missing log: told once a run) or is a link not
// to be followed (said on the screen).
int HeldHandle(host::Env* env, const std::string& name) {
  if (held.handle >= 0 && held.name == name) return held.handle;
  CloseActivityLog();
  if (!host::LinkMayBeFollowed(name)) {
    ReportNotWritten(name, "Not a link to follow: ");
    return -1;
  }
  int handle = -1;
  host::SettingHint hint(frame::HomePathHint() + ", where the BBS keeps " + "ACTIVITY." +
                         frame::NodeSuffix(frame::bbs.node_number));
  if (env->Open(name, host::kOpenReadWrite | host::kShareDenyNone, &handle) != host::kDosOk) {
    TellLogMissing();
    return -1;
  }
  held = HeldLog{name, handle, -1};
  return handle;
}

// Lets `lines` give the lines to write (it runs only when the log is open)
// and writes them. A missing log loses the lines (told once a run); a log
// that cannot be written keeps what it held and the screen says so.
template <typename Lines>
void Append(Lines lines) {
  host::Env* env = host::CurrentEnv();
  const std::string name = ActivityLogName();
  int handle = HeldHandle(env, name);
  if (handle < 0) return;
  AppendPlace place;
  bool placed = env->Seek(handle, 0, host::kSeekEnd, &place.end) == host::kDosOk;
  place.position = place.end;
  if (placed && place.end != held.end) placed = FindAppendPlace(env, handle, &place);
  bool written = false;
  if (placed) {
    std::string text;
    for (const std::string& line : lines()) {
      text += line.substr(0, frame::kMaxText);
      text += "\r\n";
    }
    uint32_t done = 0;
    written = env->WriteAt(handle, place.position, text.data(), uint32_t(text.size()), &done) ==
                  host::kDosOk &&
              done == text.size();
    if (!written) Restore(env, handle, place);
    const int64_t text_end = place.position + int64_t(text.size());
    const bool ends_file = text_end >= place.end && text.find(char(kEndOfFileMark)) == text.npos;
    held.end = written && ends_file ? text_end : -1;
  }
  if (!written) ReportNotWritten(name, "Activity lines not written to ");
}

// Reads the record of file area `area` (1-based) without ending the program
// when it cannot be read; false then, and *record means nothing.
bool ReadAreaRecord(uint16_t area, frame::FileAreaRecord* record) {
  host::TypedFile& file = frame::bbs.file_area_file;
  return area >= 1 && file.Seek(int64_t(area) - 1) == 0 && file.Read(record->data()) == 0;
}

// The AreaName of file area `area` (record area - 1 of FILEAREA.DAT); when
// that record cannot be read, the name of the record read last, record 0.
std::string UploadAreaName(uint16_t area) {
  frame::OpenFileAreas();
  frame::FileAreaRecord record;
  if (ReadAreaRecord(area, &record)) frame::bbs.file_area = record;
  return frame::bbs.file_area.AreaName();
}

}  // namespace

void CloseActivityLog() {
  if (held.handle >= 0) host::CurrentEnv()->Close(held.handle);
  held = HeldLog();
}

void AppendActivity(std::initializer_list<std::string_view> lines) {
  Append([&] { return std::vector<std::string>(lines.begin(), lines.end()); });
}

std::string VisibleText(std::string_view text) {
  std::string visible(text);
  for (char& c : visible) {
    if (uint8_t(c) < 32 || uint8_t(c) == 127) c = '?';
  }
  return visible;
}

void WriteCancelLine(std::string_view path) {
  AppendActivity({"      * Upload cancelled by caller for file: " + VisibleText(path)});
}

void WriteUploadLines(std::string_view upload_name, uint16_t area,
                      std::string_view description_line, AreaNameCache* cache) {
  bool areas_open = false;
  Append([&] {
    if (!cache->read) {
      cache->name = UploadAreaName(area);
      cache->read = true;
      areas_open = true;
    }
    return std::vector<std::string>{
        "      * File [" + VisibleText(upload_name) + "] UPLOADED via BiModem into " + cache->name,
        "      - Desc: " + std::string(description_line)};
  });
  if (areas_open) host::IoCheck(frame::bbs.file_area_file.Close());
}

std::string RateText(int16_t cps) { return std::to_string(cps).substr(0, 4); }

void WriteDownloadLine(std::string_view download_name, uint16_t area, int16_t cps) {
  std::string line = "      * File [";
  line += VisibleText(download_name);
  line += "] downloaded from (Area ";
  line += std::to_string(area);
  line += ") via BiModem (CPS = ";
  line += RateText(cps);
  line += ")";
  AppendActivity({line});
}

}  // namespace post
