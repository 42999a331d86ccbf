// The in-memory Env of the fault loops: the n-th call of one kind (read,
// write, seek, lock or unlock) fails, and when persistent every later one
// of that kind too; calls counts the calls of that kind since the fault was
// set.
#ifndef KELVOS_TESTS_SUPPORT_LOOP_ENV_H_
#define KELVOS_TESTS_SUPPORT_LOOP_ENV_H_

#include "host/dos_error.h"
#include "tests/support/mem_env.h"

namespace kelvos_test {

enum class CallKind { kRead, kWrite, kSeek, kLock };

inline const char* CallKindName(CallKind k) {
  const char* names[] = {"read", "write", "seek", "lock"};
  return names[int(k)];
}

class LoopEnv : public host::MemEnv {
 public:
  CallKind kind = CallKind::kRead;
  int fail_at = 0;  // 0: no fault
  bool persistent = false;
  int calls = 0;

  bool Fails(CallKind k) {
    if (k != kind || fail_at == 0) return false;
    ++calls;
    return calls == fail_at || (persistent && calls > fail_at);
  }
  int Read(int h, void* buf, uint32_t n, uint32_t* done) override {
    *done = 0;
    return Fails(CallKind::kRead) ? host::kDosReadFault : MemEnv::Read(h, buf, n, done);
  }
  int Write(int h, const void* buf, uint32_t n, uint32_t* done) override {
    *done = 0;
    return Fails(CallKind::kWrite) ? host::kDosWriteFault : MemEnv::Write(h, buf, n, done);
  }
  int Seek(int h, int64_t offset, int origin, int64_t* position) override {
    *position = 0;
    return Fails(CallKind::kSeek) ? host::kDosGeneralFailure
                                  : MemEnv::Seek(h, offset, origin, position);
  }
  int Lock(int h, uint32_t offset, uint32_t length) override {
    return Fails(CallKind::kLock) ? host::kDosLockViolation : MemEnv::Lock(h, offset, length);
  }
  int Unlock(int h, uint32_t offset, uint32_t length) override {
    return Fails(CallKind::kLock) ? host::kDosGeneralFailure : MemEnv::Unlock(h, offset, length);
  }
};

}  // namespace kelvos_test

#endif  // KELVOS_TESTS_SUPPORT_LOOP_ENV_H_
