// Start and end of the network support (net_init.h).
#include "filer/net_init.h"

#include "filer/critical.h"
#include "filer/error.h"

// Installs one network driver, or returns to kind 0 on exit. The start result is gathered in a
// local record and copied to the shared driver table and settings only on success.
void filer_init_net(bool enable) {
  using filer::settings;
  filer::BeginOperation();
  if (!enable) settings.net_kind = 0;
  filer::NetKindStart start;
  if (!filer::StartNetKind(settings.net_kind, &start)) {
    filer::Fail(filer::kErrNetStart);
    return;
  }
  filer::net_driver = start.driver;
  settings.node_number = start.node_number;
  settings.max_nodes = start.max_nodes;
  if (start.net_critical_handler) filer::InstallNetCriticalHandler();
  settings.active_net_kind = settings.net_kind;
  settings.single_user = !enable;
}

void filer_exit_net() {
  filer::BeginOperation();
  // Must precede filer_init_net, which overwrites net_driver and with it this shut_down.
  if (!filer::net_driver.shut_down()) {
    filer::Fail(filer::kErrNetShutDown);
    return;
  }
  filer::settings.net_kind = 0;
  filer_init_net(false);
}
