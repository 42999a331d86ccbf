/*
 * Chains two handlers into the host's critical-error hook: each install saves the handler it
 * displaced, which then receives the errors the new one does not take.
 */
#include "filer/critical.h"

#include "filer/error.h"
#include "host/dos_error.h"

namespace filer {

namespace {

host::CriticalErrorHandler before_base = nullptr;
bool base_installed = false;
host::CriticalErrorHandler before_net = nullptr;
bool net_installed = false;

void BaseHandler(int critical_code, int error_class) {
  if (critical_code == host::kCriticalDriveNotReady) {
    drive_not_ready_flag = true;
  } else if (before_base != nullptr) {
    before_base(critical_code, error_class);
  }
}

void NetHandler(int critical_code, int error_class) {
  // With this handler in front, a drive-not-ready error raises only net_critical_flag, because
  // BaseHandler is not called for it.
  if (critical_code == host::kCriticalDriveNotReady || error_class == host::kErrorClassTemporary) {
    net_critical_flag = true;
  } else if (before_net != nullptr) {
    before_net(critical_code, error_class);
  }
}

}  // namespace

void InstallBaseCriticalHandler() {
  // A repeated install could save BaseHandler as its own predecessor, and an error it passes on
  // would then recurse without end.
  if (base_installed) return;
  before_base = host::SetCriticalErrorHandler(BaseHandler);
  base_installed = true;
}

void RemoveBaseCriticalHandler() {
  if (!base_installed) return;
  host::SetCriticalErrorHandler(before_base);
  base_installed = false;
  // The network handler was installed after the base handler, so putting
  // back what was there before the base handler took it away as well.
  net_installed = false;
  before_net = nullptr;
}

void InstallNetCriticalHandler() {
  if (net_installed) return;
  before_net = host::SetCriticalErrorHandler(NetHandler);
  net_installed = true;
}

void RemoveNetCriticalHandler() {
  // After RemoveBaseCriticalHandler this returns at once; otherwise the null left in before_net
  // would replace the handler just put back.
  if (!net_installed) return;
  host::SetCriticalErrorHandler(before_net);
  net_installed = false;
}

}  // namespace filer
