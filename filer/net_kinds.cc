// The network drivers of net kinds 0 to 7 (net_init.h).
#include <cstdint>

#include "filer/critical.h"
#include "filer/file_io.h"
#include "filer/net_init.h"
#include "filer/settings.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/net_services.h"

namespace filer {

namespace {

// The mode that sends NetWare's critical errors to the critical-error vector.
constexpr uint8_t kNetWareErrorModeVector = 0;

bool NodeInRange(int32_t node) { return node >= 1 && node <= kMaxNetNode; }

// Kinds 2 to 7: the host's byte-range locks. The 32-bit values are taken as
// the unsigned offset and length that DOS's region lock is given.
bool RegionLock(int32_t offset, int32_t length, int16_t handle) {
  int dos = host::CurrentEnv()->Lock(handle, uint32_t(offset), uint32_t(length));
  if (dos != host::kDosOk) net_lock_failure = dos;
  return dos == host::kDosOk;
}
bool RegionUnlock(int32_t offset, int32_t length, int16_t handle) {
  return host::CurrentEnv()->Unlock(handle, uint32_t(offset), uint32_t(length)) == host::kDosOk;
}

// Kind 1: NetWare's physical record locks.
bool RecordLock(int32_t offset, int32_t length, int16_t handle) {
  return host::NetWareLockRecord(handle, uint32_t(offset), uint32_t(length));
}
bool RecordUnlock(int32_t offset, int32_t length, int16_t handle) {
  return host::NetWareClearRecord(handle, uint32_t(offset), uint32_t(length));
}
bool AttributeOpenHook(FileHandle* file) {
  return host::SetFileAttributes(FileName(*file), settings.net_attribute);
}

bool NoOpenHook(FileHandle*) { return true; }
bool NoShutDown() { return true; }
// The kinds that installed the network critical-error handler remove it.
bool RemoveHandlerShutDown() {
  RemoveNetCriticalHandler();
  return true;
}

constexpr NetDriver kRecordLockDriver = {RecordLock, RecordUnlock, AttributeOpenHook, NoShutDown};
constexpr NetDriver kRegionLockDriver = {RegionLock, RegionUnlock, NoOpenHook, NoShutDown};
constexpr NetDriver kWatchingRegionLockDriver = {RegionLock, RegionUnlock, NoOpenHook,
                                                 RemoveHandlerShutDown};

// The machine name with its trailing blanks removed; false when the name
// service fails or the name is empty.
bool MachineName(char name[host::kMachineNameLength], int* length) {
  if (!host::GetMachineName(name)) return false;
  int n = int(host::kMachineNameLength);
  while (n > 0 && name[n - 1] == ' ') --n;
  *length = n;
  return n > 0;
}

// Kind 3: the 16-bit sum of the name as a text (its length byte and its
// characters), mod 250, + 1.
bool NodeFromNameSum(int32_t* node) {
  char name[host::kMachineNameLength];
  int length = 0;
  if (!MachineName(name, &length)) return false;
  uint16_t sum = uint16_t(length);
  for (int i = 0; i < length; ++i) sum = uint16_t(sum + uint8_t(name[i]));
  *node = sum % kMaxNetNode + 1;
  return true;
}

// Kind 6: the decimal number the name ends in, + 1.
bool NodeFromNameDigits(int32_t* node) {
  char name[host::kMachineNameLength];
  int length = 0;
  if (!MachineName(name, &length)) return false;
  int start = length;
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  if (start == length) return false;
  int32_t value = 0;
  for (int i = start; i < length; ++i) {
    value = value * 10 + (name[i] - '0');
    // No node number lies beyond; stopping here keeps 15 digits from
    // overflowing.
    if (value >= kMaxNetNode) return false;
  }
  *node = value + 1;
  return true;
}

bool StartKind1(NetKindStart* start) {
  uint8_t connection = 0;
  if (!host::NetWareConnectionNumber(&connection) || !NodeInRange(connection)) return false;
  int16_t max_nodes = kMaxNetNode;
  uint8_t reply[host::kServerInfoReplyLength];
  if (host::NetWareServerInformation(reply)) {
    // NetWare's words are big-endian.
    const uint8_t* word = reply + host::kServerInfoConnectionsOffset;
    uint16_t connections = uint16_t(word[0] << 8 | word[1]);
    if (connections < kMaxNetNode) max_nodes = int16_t(connections);
  }
  // A connection above the server's count would have no slot in the
  // dialogue files and no part in their write lock.
  if (max_nodes < connection) return false;
  host::NetWareSetErrorMode(kNetWareErrorModeVector);
  *start = {kRecordLockDriver, connection, max_nodes, false};
  return true;
}

}  // namespace

bool StartNetKind(uint8_t kind, NetKindStart* start) {
  int32_t node = 0;
  switch (kind) {
    case 0:
      *start = {kNoNetDriver, 0, 0, false};
      return true;
    case 1:
      return StartKind1(start);
    case 2:
      node = settings.node_number;
      break;
    case 3:
      if (!NodeFromNameSum(&node)) return false;
      break;
    case 4: {
      uint8_t connection = 0;
      if (!host::NetWareConnectionNumber(&connection)) return false;
      node = connection;
      break;
    }
    case 5: {
      uint16_t station = 0;
      if (!host::GetStationWord(&station)) return false;
      node = int32_t(station) + 1;
      break;
    }
    case 6:
      if (!NodeFromNameDigits(&node)) return false;
      break;
    case 7: {
      uint8_t station = 0;
      if (!host::GetStationByte(&station)) return false;
      node = int32_t(station) + 1;
      break;
    }
    default:
      return false;
  }
  if (!NodeInRange(node)) return false;
  bool watches = kind != 5;
  *start = {watches ? kWatchingRegionLockDriver : kRegionLockDriver, int16_t(node), kMaxNetNode,
            watches};
  return true;
}

}  // namespace filer
