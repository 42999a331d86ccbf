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
#include "host/typed_file.h"

namespace post {

namespace {

// A DOS text file may end in a Ctrl-Z mark; appending looks for one in the
// last block of 128 bytes, as the run time's append does.
constexpr uint8_t kEndOfFileMark = 26;
constexpr int64_t kEofBlock = 128;

// The position at which appending starts: the first end-of-file mark of the
// last block, else the end. False when the file cannot be examined.
bool AppendPosition(host::Env* env, int handle, int64_t* position) {
  int64_t end = 0;
  if (env->Seek(handle, 0, host::kSeekEnd, &end) != host::kDosOk) return false;
  int64_t start = std::max<int64_t>(0, end - kEofBlock);
  uint8_t block[kEofBlock];
  uint32_t done = 0;
  int64_t at = 0;
  if (env->Seek(handle, start, host::kSeekSet, &at) != host::kDosOk ||
      env->Read(handle, block, uint32_t(end - start), &done) != host::kDosOk) {
    return false;
  }
  const uint8_t* mark = std::find(block, block + done, kEndOfFileMark);
  *position = mark == block + done ? end : start + (mark - block);
  return env->Seek(handle, *position, host::kSeekSet, &at) == host::kDosOk;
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

// Opens the log, lets `lines` give the lines to write (it runs only when the
// log is open), writes them and closes the log.
template <typename Lines>
void Append(Lines lines) {
  host::Env* env = host::CurrentEnv();
  int handle = -1;
  host::SettingHint hint(frame::HomePathHint() + ", where the BBS keeps " + "ACTIVITY." +
                         frame::NodeSuffix(frame::bbs.node_number));
  if (env->Open(ActivityLogName(), host::kOpenReadWrite | host::kShareDenyNone, &handle) !=
      host::kDosOk) {
    TellLogMissing();
    return;
  }
  int64_t position = 0;
  if (AppendPosition(env, handle, &position)) {
    for (const std::string& line : lines()) {
      std::string text = line.substr(0, frame::kMaxText);
      text += "\r\n";
      uint32_t done = 0;
      if (env->Write(handle, text.data(), uint32_t(text.size()), &done) != host::kDosOk ||
          done != text.size()) {
        break;
      }
    }
  }
  env->Close(handle);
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

void AppendActivity(std::initializer_list<std::string_view> lines) {
  Append([&] { return std::vector<std::string>(lines.begin(), lines.end()); });
}

void WriteCancelLine(std::string_view path) {
  std::string line = "      * Upload cancelled by caller for file: ";
  line += path;
  AppendActivity({line});
}

void WriteUploadLines(std::string_view upload_name, uint16_t area,
                      std::string_view description_line) {
  bool areas_open = false;
  Append([&] {
    std::string area_name = UploadAreaName(area);
    areas_open = true;
    std::string first = "      * File [";
    first += upload_name;
    first += "] UPLOADED via BiModem into ";
    first += area_name;
    std::string second = "      - Desc: ";
    second += description_line;
    return std::vector<std::string>{first, second};
  });
  if (areas_open) host::IoCheck(frame::bbs.file_area_file.Close());
}

std::string RateText(int16_t cps) { return std::to_string(cps).substr(0, 4); }

void WriteDownloadLine(std::string_view download_name, uint16_t area, int16_t cps) {
  std::string line = "      * File [";
  line += download_name;
  line += "] downloaded from (Area ";
  line += std::to_string(area);
  line += ") via BiModem (CPS = ";
  line += RateText(cps);
  line += ")";
  AppendActivity({line});
}

}  // namespace post
