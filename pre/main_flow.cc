#include "pre/main_flow.h"

#include <optional>
#include <string>

#include "filer/filer.h"
#include "frame/config.h"
#include "frame/console.h"
#include "host/exit.h"
#include "host/failure_report.h"
#include "host/typed_file.h"
#include "hostdb/db_access.h"
#include "hostdb/user_db.h"
#include "pre/area_question.h"
#include "pre/bimodem_config.h"
#include "pre/transfer_files.h"
#include "serial/caller.h"

namespace pre {

namespace {

using frame::bbs;

constexpr size_t kMaxConfigPath = 80;

[[noreturn]] void ShowUsage() {
  frame::WriteAt("        K E L V O 1 S T ", 3, 25, frame::kLightGreen);
  frame::WriteAt(" Wc30 To Bimodem.Cfg Conversion Utility - ", 5, 1, frame::kLightCyan);
  frame::WriteAt(" ERROR   - Invalid Number Of Parameters", 10, 1, frame::kLightRed);
  frame::WriteAt(" Syntax: KELVO1ST [d:][path]BiModem.Cfg", 11, 1, frame::kYellow);
  frame::WriteAt("      You must tell it where to update BiModem's Configuration File", 20, 5,
                 frame::kWhite);
  host::EndFatal("Invalid Number Of Parameters; Syntax: KELVO1ST [d:][path]BiModem.Cfg");
}

// The caller on the node's serial line (or, without one, the local screen
// and keyboard).
class SerialLine final : public CallerLine {
 public:
  void Send(std::string_view text) override { serial::SendToCaller(text); }
  uint8_t ReadKey() override { return serial::ReadCallerKey(); }
  bool CarrierLost() const override { return serial::CarrierLost; }
};

// What the caller's user record gives this program.
struct Caller {
  bool found = false;
  std::string security_level;
  uint16_t call_minutes = 0;
};

// The caller's record, found by the name on the node record. Reference 0
// would read the data file's header record, which holds no user: a caller
// not in the database is not read.
Caller LookUpCaller() {
  Caller caller;
  int32_t reference = hostdb::UserRefByName(bbs.caller_name);
  if (reference <= 0) return caller;
  hostdb::UserRecord record;
  hostdb::GetUser(reference, &record);
  if (!filer_ok) frame::FatalError("Unable to load user record");
  caller.found = true;
  caller.security_level = record.SecurityLevel();
  caller.call_minutes = record.CallMinutes();
  return caller;
}

void StartUp() {
  frame::ClearScreen();
  frame::ReadHomePath();
  frame::LoadMainConfig();
  frame::ReadNodeNumber();
  frame::LoadNodeInfo();
  frame::OpenFileAreas();
  hostdb::StartFiler();
  if (!hostdb::AllocVarRecordBuffer()) frame::FatalError("Not Enough Memory For Var Rec Buffer");
  frame::ReadPortNumber();
  serial::StartCallerLine();
  hostdb::OpenUserDb();
}

// A caller the user database does not know may use no area and gets no time
// or byte limit: there is no record to take them from.
void RefuseUnknownCaller() {
  bbs.security_level = frame::SecurityLevelRecord();
  frame::WriteAt("Caller not in the user database: " + bbs.caller_name, 12, 1, frame::kLightRed);
  frame::WriteAt("No upload area and no download areas for this call.", 13, 1, frame::kWhite);
}

void CloseConfigFile(host::TypedFile& file) {
  if (file.is_open()) host::IoCheck(file.Close());
}

void EndSequence() {
  CloseBiModemConfig();
  hostdb::CloseAllDbs();
  CloseConfigFile(bbs.file_area_file);
  CloseConfigFile(bbs.security_level_file);  // not opened for an unknown caller
  CloseConfigFile(bbs.node_info_file);
  CloseConfigFile(bbs.main_config_file);
  hostdb::FreeVarRecordBuffer();
  hostdb::ReleasePageBuffer();
  hostdb::RunFilerExitHook();
  serial::FinishCallerLine();
}

}  // namespace

void RunKelvo1st(int argc, const char* const argv[]) {
  frame::ScreenSetUp();
  serial::CarrierLost = false;
  if (argc < 2) ShowUsage();
  std::string config_path = std::string(argv[1]).substr(0, kMaxConfigPath);
  StartUp();

  Caller caller = LookUpCaller();
  uint16_t area = 0;
  if (caller.found) {
    frame::FindSecurityLevel(caller.security_level);
    SerialLine line;
    area = AskUploadArea(line);
  } else {
    RefuseUnknownCaller();
  }

  CallerSettings settings;
  settings.call_minutes = caller.call_minutes;
  settings.kb_limit = bbs.security_level.KbLimit();
  settings.line_speed = bbs.node_record.LineSpeed();
  settings.port = bbs.port_number;
  settings.upload_dir = WriteTransferFiles(area);
  OpenBiModemConfig(config_path);
  UpdateBiModemConfig(settings);
  EndSequence();
}

}  // namespace pre
