// The current Env and the critical-error vector.
#include "host/env.h"

namespace host {

namespace {

Env* current_env = nullptr;  // nullptr: DefaultEnv()
CriticalErrorHandler critical_handler = nullptr;

}  // namespace

Env* CurrentEnv() { return current_env != nullptr ? current_env : DefaultEnv(); }

Env* SetCurrentEnv(Env* env) {
  Env* old = CurrentEnv();
  current_env = env;
  return old;
}

CriticalErrorHandler SetCriticalErrorHandler(CriticalErrorHandler handler) {
  CriticalErrorHandler old = critical_handler;
  critical_handler = handler;
  return old;
}

CriticalErrorHandler GetCriticalErrorHandler() { return critical_handler; }

void RaiseCriticalError(int critical_code, int error_class) {
  if (critical_handler != nullptr) critical_handler(critical_code, error_class);
}

}  // namespace host
