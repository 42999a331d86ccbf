// Test support shared by every test binary.
#ifndef KELVOS_TESTS_SUPPORT_TEST_SUPPORT_H_
#define KELVOS_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvos_test {

// A fresh directory of its own under $TMPDIR (or /tmp), removed with its
// contents when the object goes away. Parallel-safe: every instance gets a
// unique name.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string File(std::string_view name) const;
  // Writes (creates or replaces) a file below the directory; missing
  // directories on the way are made.
  void Write(std::string_view name, std::string_view bytes) const;
  void Write(std::string_view name, const std::vector<uint8_t>& bytes) const;
  // Whole contents of a file below the directory ("" when missing).
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  void MakeDir(std::string_view name) const;

 private:
  std::string path_;
};

// Thrown by the terminator that ProgramEndTrap installs, so a test can call
// code that ends the program and inspect the screen afterwards.
struct ProgramEnded {
  int code;
};

// For the lifetime of the object: the process end of host::Halt,
// host::RunError and host::HaltImmediate throws ProgramEnded instead; the
// screen, the heap (at the default size) and the exit chain start fresh. The
// engine's page ring and variable-length record buffer, blocks of the heap
// before, are freed first.
class ProgramEndTrap {
 public:
  ProgramEndTrap();
  ~ProgramEndTrap();
};

// Runs a program as a child process with the given arguments, working
// directory and extra environment ("NAME=value"), standard input from
// `stdin_bytes`. Returns the exit code (or 128 + signal); stdout and stderr
// are captured when the pointers are set.
// `while_running`, when set, is called with the child's process id once it
// has been started, before its output is collected.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& working_dir, const std::vector<std::string>& env,
               std::string_view stdin_bytes = {}, std::string* out = nullptr,
               std::string* err = nullptr, const std::function<void(int pid)>& while_running = {});

// Waits (up to 10 seconds) until process `pid` has its own handler for
// signal `sig`; false when it does not get one in that time.
bool WaitForSignalHandler(int pid, int sig);

// The directory of the built programs (KELVOS_BIN_DIR, set by CTest), with
// the program name appended: e.g. BuiltProgram("post/kelvo2nd").
std::string BuiltProgram(std::string_view relative);

// Polls `done` until it holds or five seconds have passed; its last value.
// For what another thread does: a fault fails the test instead of hanging it.
template <typename Pred>
bool WaitUntil(Pred done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A record image (host::ByteImage) as the bytes of a file.
template <typename Image>
std::string ImageBytes(const Image& image) {
  return std::string(reinterpret_cast<const char*>(image.data()), image.kSize);
}

// "86 28 C0": bytes in upper-case hex, for readable failures.
std::string Hex(std::string_view bytes);

// Little-endian numbers written into a file's image at byte `at`, for the
// tests that damage a database's files.
void Put32(std::string* bytes, size_t at, int32_t value);
void Put16(std::string* bytes, size_t at, int16_t value);

// Writes the open flag (byte 20 of the data file `path`) in place, without
// cutting or rewriting the file another handle or view may have open: 1 as
// a node that ended in the middle of a change leaves it, 0 as a node that
// does not look at it writes it. False when the file cannot be written.
bool WriteOpenFlag(const std::string& path, uint8_t flag);

// A retry wait that returns at once (hostdb::SetRetryWait).
inline void NoWait(uint32_t) {}

}  // namespace kelvos_test

#endif  // KELVOS_TESTS_SUPPORT_TEST_SUPPORT_H_
