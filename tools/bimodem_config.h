// Record 0 of BiModem's configuration file, as the sample BBS writes it: the
// fields KELVO1ST sets for a caller and the start time it reports. A byte
// image of exact length; bytes not listed are BiModem's own and left 0.
#ifndef KELVOS_TOOLS_BIMODEM_CONFIG_H_
#define KELVOS_TOOLS_BIMODEM_CONFIG_H_

#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/bytes.h"

namespace tools {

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

  void SetCallTime(int minutes) {
    SetU8(0, 0);
    SetU8(1, 0);
    SetU8(2, uint8_t(minutes % 60));
    SetU8(3, uint8_t(minutes / 60));
  }
  void SetByteLimit(int32_t v) { SetI32(4, v); }
  void SetCfgLineSpeed(uint32_t v) { SetI32(8, int32_t(v)); }
  void SetCfgPort(uint8_t v) { SetU8(12, v); }
  void SetUploadDir(std::string_view v) { SetPadded(121, v); }
  void SetStartSeconds(int16_t v) { SetU16(375, uint16_t(v)); }
  void SetAbortDir(std::string_view v) { SetPadded(474, v); }

 private:
  void SetPadded(size_t off, std::string_view v) {
    size_t n = v.size() < kDirSize ? v.size() : kDirSize;
    std::memcpy(data() + off, v.data(), n);
    std::memset(data() + off + n, ' ', kDirSize - n);
  }
};

}  // namespace tools

#endif  // KELVOS_TOOLS_BIMODEM_CONFIG_H_
