// The engine's start and end.
//
// Start-up runs once, before the first filer operation does anything: every
// public filer operation, filer_set_flush_always and the programs' StartFiler
// call filer_startup, so the engine is started before any database exists
// without depending on the order of static initialisation. It installs the
// base critical-error handler, empties the open-file list and the
// flush-always setting, sets the node number to -1, installs the driver of
// net kind 0 (active kind 0) and chains the engine's exit routine into the
// program's exit handlers (host/exit.h).
//
// The exit routine runs at every end of the program, normal or fatal: it
// reinstates the exit handler it replaced, closes every database still on
// the open-file list (those with network state through the shared-database
// layer, the others with filer_close_file), keeps the first error of these
// closes as the final error state and restores the critical-error handler
// that was installed before start-up. After it, the next filer operation
// starts the engine again.
#ifndef KELVOS_FILER_STARTUP_H_
#define KELVOS_FILER_STARTUP_H_

#include "filer/filer.h"  // filer_startup

#endif  // KELVOS_FILER_STARTUP_H_
