/*
 * Puts the caller's limits, port and directories into record 0 of BiModem's configuration and
 * tells the caller how long is left to start it. The file functions share config_file and must run
 * in the order open, update, close; SetCallerSettings changes only the record in memory. The open
 * mode is shared state as well, changed just for the open.
 */
#include "pre/bimodem_config.h"

#include <string>

#include "frame/console.h"
#include "host/env.h"
#include "host/exit.h"
#include "host/failure_report.h"
#include "host/path.h"
#include "host/screen.h"
#include "host/typed_file.h"
#include "serial/caller.h"

namespace pre {

namespace {

constexpr uint8_t kModeShared = host::kOpenRead | host::kShareDenyNone;            // 0x40
constexpr uint8_t kModeSharedWrite = host::kOpenReadWrite | host::kShareDenyNone;  // 0x42
constexpr std::string_view kCrLf = "\r\n";

// The open configuration file, from OpenBiModemConfig to the end sequence.
host::TypedFile config_file{BiModemConfigRecord::kSize};

}  // namespace

void SetCallerSettings(const CallerSettings& settings, BiModemConfigRecord* record) {
  record->SetCallTime(settings.call_minutes);
  // The largest limit, 65535, gives 67107840 bytes, which still fits the signed field.
  record->SetByteLimit(int32_t(uint32_t(settings.kb_limit) * 1024u));
  // A speed of 115200 is stored as 49664, its low 16 bits.
  record->SetCfgLineSpeed(uint32_t(settings.line_speed) & 0xFFFFu);
  record->SetCfgPort(settings.port);
  if (settings.upload_dir) {
    record->SetUploadDir(*settings.upload_dir);
    // Nothing is put between the two parts, so the upload path has to bring its own closing
    // backslash.
    record->SetAbortDir(*settings.upload_dir + std::string(kAbortSubdir));
  }
}

void OpenBiModemConfig(std::string_view path) {
  host::file_mode = kModeSharedWrite;
  config_file.Assign(path);
  host::SettingHint hint("the path of BiModem's configuration on kelvo1st's command line (\"" +
                         std::string(path) + "\")");
  // Updated in place: through a symbolic link only as far as
  // LinkMayBeFollowed allows (one that anyone else could have planted is
  // not followed).
  if (!host::LinkMayBeFollowed(path)) {
    frame::FatalError("BIMODEM Cfg file is a link not followed - aborting.");
  }
  if (config_file.Reset() != 0) frame::FatalError("Can't find BIMODEM Cfg file - aborting.");
  host::file_mode = kModeShared;
}

void UpdateBiModemConfig(const CallerSettings& settings) {
  // Bytes a short read does not deliver stay 0.
  BiModemConfigRecord record;
  int read_result = config_file.Read(record.data());
  if (read_result != 0) {
    host::WriteStd(std::string(kCrLf) + "Bad Open BiConfig:  " + std::to_string(read_result) +
                   std::string(kCrLf));
  } else {
    SetCallerSettings(settings, &record);
    // The read left the position after record 0; without the seek the write would land on the next
    // record. A failed seek skips the write, and IoCheck gets its error.
    int write_result = config_file.Seek(0);
    if (write_result == 0) write_result = config_file.Write(record.data());
    host::IoCheck(write_result);
  }
  serial::SendToCaller(kCrLf);
  serial::SendToCaller(kCrLf);
  serial::SendToCaller(" Kelvos reports you have " + std::to_string(record.StartSeconds()) +
                       " seconds to start BiModem on your computer!  ");
  serial::SendToCaller(kCrLf);
}

void CloseBiModemConfig() { host::IoCheck(config_file.Close()); }

}  // namespace pre
