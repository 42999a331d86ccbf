/*
 * Holds the process-wide settings and driver table, and gives programs setters that start the
 * engine before storing a value.
 */
#include "filer/settings.h"

#include "filer/startup.h"

namespace filer {

EngineSettings settings;

namespace {

bool NoLock(int32_t, int32_t, int16_t) { return true; }
bool NoOpenHook(FileHandle*) { return true; }
bool NoShutDown() { return true; }

}  // namespace

const NetDriver kNoNetDriver = {NoLock, NoLock, NoOpenHook, NoShutDown};

// A copy of the table, so installing another driver leaves kNoNetDriver intact for start-up to
// copy back.
NetDriver net_driver = kNoNetDriver;

int net_lock_failure = 0;

}  // namespace filer

namespace {

// Start-up sets the settings to their initial values, so it must have run
// before a value is kept.
template <class T>
void SetAfterStartup(T filer::EngineSettings::*setting, T value) {
  // Returns at once when already started, so later setters keep earlier values. Stored before the
  // first start-up, node number 3 would be reset to -1.
  filer_startup();
  filer::settings.*setting = value;
}

}  // namespace

void filer_set_flush_always(bool flag) {
  SetAfterStartup(&filer::EngineSettings::flush_always, flag);
}

void filer_set_network_flush(bool flag) {
  SetAfterStartup(&filer::EngineSettings::network_flush, flag);
}

void filer_set_node_number(int16_t node_number) {
  SetAfterStartup(&filer::EngineSettings::node_number, node_number);
}

// Does not start the engine; gives -1 until a number is set.
int16_t filer_node_number() { return filer::settings.node_number; }

// Only records the choice: active_net_kind and net_driver stay as they are. Start-up does not
// reset net_kind.
void filer_set_net_kind(uint8_t net_kind) {
  SetAfterStartup(&filer::EngineSettings::net_kind, net_kind);
}

void filer_set_re_search(bool flag) { SetAfterStartup(&filer::EngineSettings::re_search, flag); }
