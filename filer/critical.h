// The engine's critical-error handlers.
//
// The host calls the installed critical-error handler while a file call
// fails on a device (drive not ready). The engine's handlers only raise a
// flag that the file primitives turn into an error number (file_io.h); they
// pass every critical error they do not take to the handler installed before
// them.
#ifndef KELVOS_FILER_CRITICAL_H_
#define KELVOS_FILER_CRITICAL_H_

#include "host/env.h"

namespace filer {

// Installed at start-up in front of the program's handler: takes critical
// code 2 (drive not ready) and raises drive_not_ready_flag.
void InstallBaseCriticalHandler();
// Puts back the handler that was there before InstallBaseCriticalHandler
// (the end of the program). A network handler still in front of the base
// handler goes with it.
void RemoveBaseCriticalHandler();

// Installed by the network drivers that watch their files' failures, in
// front of the current handler: takes critical code 2 and every failure of
// extended error class 2 (temporary situation, as a locked region) and
// raises net_critical_flag.
void InstallNetCriticalHandler();
// Puts back the handler that was there before InstallNetCriticalHandler.
void RemoveNetCriticalHandler();

}  // namespace filer

#endif  // KELVOS_FILER_CRITICAL_H_
