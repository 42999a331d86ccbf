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

NetDriver net_driver = kNoNetDriver;

int net_lock_failure = 0;

}  // namespace filer

void filer_set_flush_always(bool flag) {
  // Start-up clears the setting, so it must have run before the flag is kept.
  filer_startup();
  filer::settings.flush_always = flag;
}

void filer_set_network_flush(bool flag) {
  filer_startup();
  filer::settings.network_flush = flag;
}
