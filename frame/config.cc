#include "frame/config.h"

#include <cstdio>
#include <string>

#include "frame/console.h"
#include "frame/program.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/exit.h"
#include "host/failure_report.h"
#include "host/run_log.h"
#include "host/screen.h"

namespace frame {

Bbs bbs;

namespace {

// Open modes. The BBS's configuration files are read with others free to read
// and write them; the node record write-back needs write access as well.
// MAKEWILD.DAT is opened in the run time's start mode (read/write,
// compatibility sharing), as the BBS's own programs open it.
constexpr uint8_t kModeShared = host::kOpenRead | host::kShareDenyNone;            // 0x40
constexpr uint8_t kModeSharedWrite = host::kOpenReadWrite | host::kShareDenyNone;  // 0x42
constexpr uint8_t kModeStart = host::kOpenReadWrite;                               // 2

// Status attribute of KELVOPW's title window: yellow on blue on a colour
// screen (video mode 3), bright white on a monochrome one.
constexpr int kColourVideoMode = 3;
constexpr uint8_t kPwStatusColour = 0x1E;
constexpr uint8_t kPwStatusMono = 0x0F;
// KELVOPW's directory validation display: interior row of the title window
// and the blanks that overwrite "Validating Directories!" (23 characters).
constexpr int kValidationRow = 4;
constexpr std::string_view kValidationBlanks = "                       ";

// KELVOPW runs without a DefaultNode (it reads its node number before the
// main configuration); an empty WCNODEID means node 1.
constexpr uint8_t kPwDefaultNode = 1;
// A WCNODEID that is not a number names no real node: 255.
constexpr uint8_t kInvalidNode = 255;
// A WCPORTID that is not a number gives port 0.
constexpr uint8_t kInvalidPort = 0;

// One day in seconds: the node's time base stays within 0..86399.
constexpr int32_t kSecondsPerDay = 86400;

// An environment variable as a text of the run time: at most 255 characters.
std::string EnvText(std::string_view name) {
  std::string value = host::CurrentEnv()->GetVar(name);
  if (value.size() > kMaxText) value.resize(kMaxText);
  return value;
}

bool IsPw() { return program == Program::kKelvoPw; }

// The read message: the text with the failed read's I/O result right-aligned
// in 4 characters on the error row, then the end of the program.
[[noreturn]] void ReadFailure(bool clear, std::string_view text, int io_result) {
  if (clear) ClearScreen();
  char number[16];
  std::snprintf(number, sizeof(number), "%4d", io_result);
  std::string line(text);
  line += number;
  WriteAt(line, kErrorRow, 1, kWhite);
  host::EndFatal(line);
}

// Opens `file` under `name` in the current file mode and reads its record 0
// into `record`; ends the program with the file's messages on a failure.
void OpenAndTest(host::TypedFile& file, const std::string& name, void* record,
                 std::string_view open_message, std::string_view read_message) {
  file.Assign(name);
  if (file.Reset() != 0) FatalError(open_message);
  int result = file.Read(record);
  if (result != 0) ReadFailure(true, read_message, result);
}

// Whether NODEINFO.DAT is open for the node record's write-back (shared
// read and write) rather than as LoadNodeInfo opened it (shared read).
bool node_info_writable = false;

void OpenNodeInfo() {
  OpenAndTest(bbs.node_info_file, bbs.main_config.NodeInfoDir() + "NODEINFO.DAT",
              bbs.node_record.data(), "Can't find NODEINFO.DAT - aborting. ",
              "Error - reading NODEINFO.DAT - IOResult = ");
}

}  // namespace

std::string HomePathHint() {
  const std::string& home = bbs.home_path;
  std::string hint = "HOMEPATH (\"" + home + "\"";
  if (home.empty()) {
    hint += ": the current directory";
  } else if (home.back() != '\\' && home.back() != '/') {
    hint += ", a prefix of the BBS's file names, must end with \\ or /";
  }
  return hint + ")";
}

std::string NodeNumberHint(std::string_view what) {
  std::string value = EnvText("WCNODEID");
  std::string hint = "WCNODEID (";
  if (value.empty()) {
    hint += "unset: node " + std::to_string(bbs.node_number) + ", DefaultNode of MAKEWILD.DAT";
  } else if (NumberFromText(value, 0, 0) != NumberFromText(value, 0, 1)) {  // not a number
    hint += "\"" + value + "\" is not a number: node 255";
  } else {
    hint += "\"" + value + "\": node " + std::to_string(bbs.node_number);
  }
  return hint + "; " + std::string(what) + ")";
}

bool InAreaSet(const uint8_t* set, int area) {
  if (area < 1 || area > 999) return false;
  int bit_index = area + 8;
  return (set[bit_index / 8] >> (bit_index % 8)) & 1;
}

uint8_t NumberFromText(std::string_view text, uint8_t if_empty, uint8_t if_invalid) {
  if (text.empty()) return if_empty;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return if_invalid;
  int32_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return if_invalid;
    value = value * 10 + (c - '0');
    // Beyond -32768..32767 it is not a 16-bit number; stopping here also
    // keeps a long run of digits from overflowing.
    if (value > 32768) return if_invalid;
  }
  if (negative) value = -value;
  if (value > 32767) return if_invalid;
  return uint8_t(uint32_t(value) & 0xFF);
}

void ReadHomePath() { bbs.home_path = EnvText("HOMEPATH"); }

void LoadMainConfig() {
  host::SettingHint hint(IsPw() ? "the current directory: kelvopw reads MAKEWILD.DAT there"
                                : HomePathHint());
  host::TypedFile& file = bbs.main_config_file;
  uint8_t saved_mode = host::file_mode;
  host::file_mode = kModeStart;
  if (IsPw()) {
    file.Assign("MAKEWILD.DAT");
    if (file.Reset() != 0) FatalError("ERROR - MAKEWILD.DAT does Not exist in this sub-directory!");
  } else {
    file.Assign(bbs.home_path + "MAKEWILD.DAT");
    if (file.Reset() != 0) {
      ClearScreen();
      FatalError("ERROR - MAKEWILD.DAT does not exist in this directory!");
    }
  }
  host::file_mode = saved_mode;
  int result = file.Read(bbs.main_config.data());
  if (result != 0) ReadFailure(!IsPw(), "ERROR - reading MAKEWILD.DAT - IOResult = ", result);
  if (!IsPw()) return;  // stays open until the end sequence

  host::IoCheck(file.Close());
  // The directory validation display of the password list: the text, then
  // one blanking of it for every file area. No directory is examined.
  uint8_t attr = host::VideoMode() == kColourVideoMode ? kPwStatusColour : kPwStatusMono;
  host::WriteCentred("Validating Directories!", kValidationRow, attr);
  for (uint32_t area = 1; area <= bbs.main_config.HighestFileArea(); ++area) {
    host::WriteCentred(kValidationBlanks, kValidationRow, attr);
  }
}

void ReadNodeNumber() {
  uint8_t if_empty = IsPw() ? kPwDefaultNode : bbs.main_config.DefaultNode();
  bbs.node_number = NumberFromText(EnvText("WCNODEID"), if_empty, kInvalidNode);
  host::SetRunLogNode(bbs.node_number);
}

void ReadPortNumber() {
  bbs.port_number =
      NumberFromText(EnvText("WCPORTID"), bbs.main_config.DefaultPort(), kInvalidPort);
}

void LoadNodeInfo() {
  host::file_mode = kModeShared;
  {
    host::SettingHint hint("NodeInfoDir of MAKEWILD.DAT");
    OpenNodeInfo();
  }
  node_info_writable = false;
  if (IsPw()) {
    // Record 0 is the node record of the password list.
    host::IoCheck(bbs.node_info_file.Close());
    return;
  }
  host::SettingHint hint(NodeNumberHint("NODEINFO.DAT has no record for it"));
  host::IoCheck(bbs.node_info_file.Seek(bbs.node_number));
  host::IoCheck(bbs.node_info_file.Read(bbs.node_record.data()));
  bbs.caller_name = bbs.node_record.CallerName();
  if (program == Program::kKelvo1st) bbs.line_speed = uint16_t(bbs.node_record.LineSpeed());
}

void CreditUploadTime(int32_t file_size) {
  host::TypedFile& file = bbs.node_info_file;
  host::file_mode = kModeSharedWrite;
  // The first credit of a run opens the file again for writing (Reset closes
  // the file of LoadNodeInfo first); the others write through that handle,
  // which the end sequence closes.
  if (!node_info_writable || !file.is_open()) {
    OpenNodeInfo();
    node_info_writable = true;
  }
  host::IoCheck(file.Seek(bbs.node_number));
  host::IoCheck(file.Read(bbs.node_record.data()));

  NodeInfoRecord& node = bbs.node_record;
  // The caller gets back the minutes the upload took: file size div (speed *
  // 3) as a 32-bit division, its quotient cut to 16 bits, in seconds modulo
  // 65536. A line speed of 0 says nothing about the time taken: no credit
  // (the record is still written back as it was read).
  int32_t divisor = int32_t(uint32_t(node.LineSpeed()) * 3u);
  uint16_t credit_seconds = 0;
  if (divisor != 0) {
    // In 64 bits so that the one quotient beyond 32 bits cannot overflow.
    uint16_t minutes = uint16_t(int64_t(file_size) / int64_t(divisor));
    credit_seconds = uint16_t(minutes * 60u);
  }
  int32_t t = int32_t(uint32_t(node.TimeBaseTime()) + credit_seconds);
  if (t > kSecondsPerDay - 1) {
    node.SetTimeBaseDate(uint16_t(node.TimeBaseDate() + 1));
    node.SetTimeBaseTime(t - kSecondsPerDay);
  } else {
    node.SetTimeBaseTime(t);
  }

  // Only the node's own record is written, without a lock: no other node
  // writes it.
  host::IoCheck(file.Seek(bbs.node_number));
  host::IoCheck(file.Write(node.data()));
  host::file_mode = kModeShared;
}

void OpenFileAreas() {
  host::SettingHint hint(HomePathHint());
  host::file_mode = kModeShared;
  OpenAndTest(bbs.file_area_file, bbs.home_path + "FILEAREA.DAT", bbs.file_area.data(),
              "Can't find FILEAREA.DAT - aborting. ", "Error - reading FILEAREA.DAT - IOResult = ");
}

void ReadFileArea(uint16_t area) {
  host::IoCheck(bbs.file_area_file.Seek(int64_t(area) - 1));
  host::IoCheck(bbs.file_area_file.Read(bbs.file_area.data()));
}

void FindSecurityLevel(std::string_view level_name) {
  host::TypedFile& file = bbs.security_level_file;
  SecurityLevelRecord& level = bbs.security_level;
  host::file_mode = kModeShared;
  host::SettingHint hint(HomePathHint());
  OpenAndTest(file, bbs.home_path + "SECLEVEL.DAT", level.data(),
              "Can't find SECLEVEL.DAT - aborting. ", "Error - reading SECLEVEL.DAT - IOResult = ");
  for (int64_t i = 0;;) {
    host::IoCheck(file.Seek(i));
    host::IoCheck(file.Read(level.data()));
    ++i;
    if (level.LevelName() == level_name) return;
    // End of file: no record follows the one just read. A trailing part of a
    // record does not count as one.
    host::FileInfo info;
    int found = host::CurrentEnv()->Find(file.name(), &info);
    if (found == host::kDosDriveNotReady) found = host::kIoDriveNotReady;
    host::IoCheck(found);
    if (info.size / int64_t(SecurityLevelRecord::kSize) <= i) break;
  }
  // No level matches: the caller may use no area and gets no download limit.
  level = SecurityLevelRecord();
}

}  // namespace frame
