// The network services that the filer's network drivers ask for this
// station's node number, and the NetWare shell's record locks and file
// attributes.
//
// Linux has no DOS network redirector, no NetWare shell and no node-service
// interrupts. Each service answers from a setting, read through
// host::CurrentEnv()->GetVar, so every node of a BBS on one or several Linux
// machines can be given its own number:
//
//   KELVOS_MACHINE_NAME            the DOS machine name (else the host name)
//   KELVOS_NET_CONNECTION          the NetWare connection number, 0..255
//   KELVOS_NET_SERVER_CONNECTIONS  the file server's connections supported,
//                                  0..65535
//   KELVOS_NET_STATION             the station number reported by a node
//                                  service, counted from 0: 0..65535 for the
//                                  word service, 0..255 for the byte service
//
// A numeric setting is decimal digits only. A service whose setting is unset,
// empty, not a number or too large for the register the service answers in
// reports that it failed, as the DOS call does on a station without that
// network. Record locks are the Env's byte-range locks (Env::Lock).
#ifndef KELVOS_HOST_NET_SERVICES_H_
#define KELVOS_HOST_NET_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace host {

inline constexpr char kMachineNameSetting[] = "KELVOS_MACHINE_NAME";
inline constexpr char kNetConnectionSetting[] = "KELVOS_NET_CONNECTION";
inline constexpr char kNetServerConnectionsSetting[] = "KELVOS_NET_SERVER_CONNECTIONS";
inline constexpr char kNetStationSetting[] = "KELVOS_NET_STATION";

// A DOS machine name: 15 characters, padded with blanks.
inline constexpr size_t kMachineNameLength = 15;

// DOS "get machine name" (INT 21h AX=5E00h). name := the setting
// KELVOS_MACHINE_NAME, or when it is unset or empty the host name without its
// domain (the part before the first "."); cut to 15 characters and padded
// with blanks. False when neither gives a name (the name is then all blanks).
bool GetMachineName(char name[kMachineNameLength]);

// NetWare "get connection number" (INT 21h AH=DCh): the setting
// KELVOS_NET_CONNECTION. False without it (no NetWare shell).
bool NetWareConnectionNumber(uint8_t* connection);

// NetWare "get file server information" (INT 21h AH=E3h, sub-function 11h).
// The reply buffer has the NetWare layout: a little-endian length word
// (kServerInfoReplyLength - 2), then the reply, in which the big-endian word
// of connections supported lies at buffer offset 52; every other byte is 0.
// The word is the setting KELVOS_NET_SERVER_CONNECTIONS. False without it
// (the server does not answer); the buffer is then all zero.
inline constexpr size_t kServerInfoReplyLength = 128;
inline constexpr size_t kServerInfoConnectionsOffset = 52;
bool NetWareServerInformation(uint8_t reply[kServerInfoReplyLength]);

// NetWare "set error mode" (INT 21h AH=DDh). Mode 0 sends critical errors of
// network files to the critical-error vector; on Linux every failure already
// goes there (env.h), so no mode is kept and nothing changes.
void NetWareSetErrorMode(uint8_t mode);

// NetWare "log and lock physical record" (INT 21h AH=BCh, AL=1, BP=0: lock
// at once, no time-out) and "clear physical record" (AH=BEh): the Env's
// exclusive, non-waiting byte-range lock and unlock of the range of the
// open file. True when the shell would answer AL = 0.
bool NetWareLockRecord(int handle, uint32_t offset, uint32_t length);
bool NetWareClearRecord(int handle, uint32_t offset, uint32_t length);

// DOS "set file attributes" (INT 21h AX=4301h) as the NetWare shell takes it
// for its shareable bit (0x80). Linux has no such attribute: nothing is
// changed, and the call succeeds when the file exists, as DOS answers.
bool SetFileAttributes(std::string_view dos_path, uint8_t attributes);

// The node service that answers on INT 38h (AH=4, BX=FFFFh): the word at
// ES:0010h, the station number counted from 0. The setting
// KELVOS_NET_STATION, 0..65535; false without it (carry set or ES = 0).
bool GetStationWord(uint16_t* station);

// The node service that answers on INT 7Fh (AH=3): the station number
// counted from 0 in AL. The setting KELVOS_NET_STATION, 0..255; false
// without it.
bool GetStationByte(uint8_t* station);

}  // namespace host

#endif  // KELVOS_HOST_NET_SERVICES_H_
