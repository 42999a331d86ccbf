// Network services answered from settings (net_services.h).
#include "host/net_services.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "host/bytes.h"
#include "host/dos_error.h"
#include "host/env.h"

namespace host {

namespace {

// The setting as a number 0..max; false when it is unset, empty, holds
// anything but decimal digits or is larger than max.
bool NumberSetting(const char* name, uint32_t max, uint32_t* value) {
  std::string text = CurrentEnv()->GetVar(name);
  if (text.empty()) return false;
  uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Stops before n can pass max * 10 + 9, far inside 32 bits.
    n = n * 10 + uint32_t(c - '0');
    if (n > max) return false;
  }
  *value = n;
  return true;
}

// The host's name without its domain; "" when the host gives none.
std::string HostName() {
  char buf[256] = {};
  // One byte is kept back, so a name cut by the host still ends in a zero.
  if (::gethostname(buf, sizeof(buf) - 1) != 0) return std::string();
  std::string name(buf);
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

}  // namespace

bool GetMachineName(char name[kMachineNameLength]) {
  std::memset(name, ' ', kMachineNameLength);
  std::string text = CurrentEnv()->GetVar(kMachineNameSetting);
  if (text.empty()) text = HostName();
  if (text.empty()) return false;
  std::memcpy(name, text.data(),
              text.size() < kMachineNameLength ? text.size() : kMachineNameLength);
  return true;
}

bool NetWareConnectionNumber(uint8_t* connection) {
  uint32_t n = 0;
  if (!NumberSetting(kNetConnectionSetting, UINT8_MAX, &n)) return false;
  *connection = uint8_t(n);
  return true;
}

bool NetWareServerInformation(uint8_t reply[kServerInfoReplyLength]) {
  std::memset(reply, 0, kServerInfoReplyLength);
  uint32_t n = 0;
  if (!NumberSetting(kNetServerConnectionsSetting, UINT16_MAX, &n)) return false;
  PutU16(reply, uint16_t(kServerInfoReplyLength - 2));
  // NetWare sends its words high byte first.
  reply[kServerInfoConnectionsOffset] = uint8_t(n >> 8);
  reply[kServerInfoConnectionsOffset + 1] = uint8_t(n);
  return true;
}

void NetWareSetErrorMode(uint8_t /*mode*/) {}

bool NetWareLockRecord(int handle, uint32_t offset, uint32_t length) {
  return CurrentEnv()->Lock(handle, offset, length) == kDosOk;
}

bool NetWareClearRecord(int handle, uint32_t offset, uint32_t length) {
  return CurrentEnv()->Unlock(handle, offset, length) == kDosOk;
}

bool SetFileAttributes(std::string_view dos_path, uint8_t /*attributes*/) {
  uint16_t attributes = 0;
  return CurrentEnv()->GetAttributes(dos_path, &attributes) == kDosOk;
}

bool GetStationWord(uint16_t* station) {
  uint32_t n = 0;
  if (!NumberSetting(kNetStationSetting, UINT16_MAX, &n)) return false;
  *station = uint16_t(n);
  return true;
}

bool GetStationByte(uint8_t* station) {
  uint32_t n = 0;
  if (!NumberSetting(kNetStationSetting, UINT8_MAX, &n)) return false;
  *station = uint8_t(n);
  return true;
}

}  // namespace host
