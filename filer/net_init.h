// Start and end of the engine's network support, and the network drivers.
//
// The program sets the net kind (0..7, from the BBS configuration) and, for
// kind 2, the node number (from the environment) in filer::settings, then
// calls filer_init_net once. The driver of the net kind learns this
// process's node number and the maximum nodes and is installed into the
// driver table (settings.h), which the shared-database layer uses to lock
// and unlock byte ranges of its files.
//
//   kind  node number                       maximum nodes        handler
//   0     0                                 0                    -
//   1     NetWare connection number         server's connections -
//                                           (at most 250; 250
//                                           when it does not
//                                           answer)
//   2     as the program set it             250                  yes
//   3     machine name's byte sum mod 250+1 250                  yes
//   4     NetWare connection number         250                  yes
//   5     node service's word + 1           250                  -
//   6     machine name's trailing number+1  250                  yes
//   7     node service's byte + 1           250                  yes
//
// The services are those of host/net_services.h. Kinds 2 to 7 lock with the
// host's byte-range locks, kind 1 with NetWare's physical record locks; kind
// 1's open hook gives a file the attribute settings.net_attribute, the other
// open hooks do nothing. The drivers marked "handler" install the network
// critical-error handler (critical.h) and remove it when they shut down.
//
// A driver is unavailable when its node number is not 1..250, when its
// service does not answer, when a machine name is empty or (kind 6) does not
// end in a number, and for kind 1 when the server gives fewer connections
// than the connection number (that node would have no slot in the dialogue
// files).
#ifndef KELVOS_FILER_NET_INIT_H_
#define KELVOS_FILER_NET_INIT_H_

#include <cstdint>

#include "filer/settings.h"

namespace filer {

inline constexpr int16_t kErrNetStart = 10310;     // the network driver failed to start
inline constexpr int16_t kErrNetShutDown = 10315;  // the network driver failed to shut down

// What the driver of a net kind reports when it starts.
struct NetKindStart {
  NetDriver driver;
  int16_t node_number;
  int16_t max_nodes;
  bool net_critical_handler;  // the driver watches its files' critical errors
};

// Asks the driver of `kind` for the node number and the maximum nodes. False
// when the driver is unavailable or the kind is not 0..7; *start is then
// undefined. Changes nothing of the engine's state.
bool StartNetKind(uint8_t kind, NetKindStart* start);

}  // namespace filer

#endif  // KELVOS_FILER_NET_INIT_H_
