// BiModem's configuration file: record 0, which KELVO1ST sets up for the
// caller on line, and the start-time message it reports from it.
//
// BiModem and its format are an outside party's: the record is a byte image
// of exact length, only the fields below are written and every other byte is
// written back as it was read.
#ifndef KELVOS_PRE_BIMODEM_CONFIG_H_
#define KELVOS_PRE_BIMODEM_CONFIG_H_

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "host/bytes.h"

namespace pre {

// BiModem's configuration file, record 0, 655 bytes:
//   offset  size  field
//   0       4     CallTime       bytes 0, 1: 0; byte 2: minutes; byte 3: hours
//   4       4     ByteLimit      int32, bytes the caller may receive
//   8       4     CfgLineSpeed   uint32, line speed of the call
//   12      1     CfgPort        serial port number
//   13      108   reserved
//   121     80    UploadDir      directory for received files, space padded
//   201     174   reserved
//   375     2     StartSeconds   int16, seconds the caller has to start BiModem
//   377     97    reserved
//   474     80    AbortDir       directory for aborted receptions, space padded
//   554     101   reserved
struct BiModemConfigRecord : host::ByteImage<655> {
  static constexpr size_t kDirSize = 80;

  // Minutes of the call as hours and minutes (byte 3 keeps the low 8 bits of
  // the hours).
  void SetCallTime(uint16_t minutes) {
    SetU8(0, 0);
    SetU8(1, 0);
    SetU8(2, uint8_t(minutes % 60));
    SetU8(3, uint8_t(minutes / 60));
  }
  void SetByteLimit(int32_t v) { SetI32(4, v); }
  void SetCfgLineSpeed(uint32_t v) { SetI32(8, int32_t(v)); }
  void SetCfgPort(uint8_t v) { SetU8(12, v); }
  // The directory texts have no length byte: the characters, then spaces to
  // 80 characters (a longer text is cut to 80).
  void SetUploadDir(std::string_view v) { SetPadded(121, v); }
  void SetAbortDir(std::string_view v) { SetPadded(474, v); }
  // The directory texts without their padding.
  std::string UploadDir() const { return Unpadded(121); }
  std::string AbortDir() const { return Unpadded(474); }
  int16_t StartSeconds() const { return I16(375); }
  void SetStartSeconds(int16_t v) { SetU16(375, uint16_t(v)); }

 private:
  std::string Unpadded(size_t off) const {
    std::string text(reinterpret_cast<const char*>(data() + off), kDirSize);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  void SetPadded(size_t off, std::string_view v) {
    size_t n = v.size() < kDirSize ? v.size() : kDirSize;
    if (n > 0) std::memcpy(data() + off, v.data(), n);
    std::memset(data() + off + n, ' ', kDirSize - n);
  }
};

// BiModem puts what it could not receive whole below the upload directory.
inline constexpr std::string_view kAbortSubdir = "ABORT\\";

// What this call gives BiModem.
struct CallerSettings {
  uint16_t call_minutes = 0;  // CallMinutes of the caller's user record
  uint16_t kb_limit = 0;      // KbLimit of the caller's security level
  int32_t line_speed = 0;     // the node record's LineSpeed; its low 16 bits are written
  uint8_t port = 0;           // the port number
  // AreaPath1 of the chosen upload area; none when no area was chosen, and
  // UploadDir and AbortDir then keep what they hold.
  std::optional<std::string> upload_dir;
};

// Sets the caller's fields of the record; every other byte is left alone.
void SetCallerSettings(const CallerSettings& settings, BiModemConfigRecord* record);

// Opens the configuration file (read/write, others may read and write) as a
// file of 655-byte records; the default open mode is back to read-only
// sharing afterwards. When it cannot be opened: FatalError with "Can't find
// BIMODEM Cfg file - aborting.".
void OpenBiModemConfig(std::string_view path);

// Reads record 0, sets the caller's fields and writes it back, then sends
// the caller how many seconds remain to start BiModem (StartSeconds of the
// record as read). A record that cannot be read whole leaves the file
// unchanged and writes CRLF + "Bad Open BiConfig:  " + the I/O result + CRLF
// to the standard text output (the local screen only); the message still
// goes out, with what the read delivered. A failed write is a run-time
// error stop before the message.
void UpdateBiModemConfig(const CallerSettings& settings);

// Closes the configuration file (end sequence); an I/O error is a run-time
// error stop.
void CloseBiModemConfig();

}  // namespace pre

#endif  // KELVOS_PRE_BIMODEM_CONFIG_H_
