// Test support: temporary directories, the program-end trap, program runs.
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "filer/headers.h"
#include "filer/page_buffer.h"
#include "filer/var_record.h"
#include "host/bytes.h"
#include "host/exit.h"
#include "host/heap.h"
#include "host/report_text.h"
#include "host/screen.h"

extern char** environ;

namespace kelvos_test {

namespace fs = std::filesystem;

// An empty TMPDIR counts as unset. mkdtemp writes the chosen name over the X's, so it needs a
// writable buffer with its own terminating zero.
TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kelvos-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor; the error is
  // dropped.
  fs::remove_all(path_, ec);
}

std::string TempDir::File(std::string_view name) const { return path_ + "/" + std::string(name); }

void TempDir::Write(std::string_view name, std::string_view bytes) const {
  fs::path p(File(name));
  // Names may contain subdirectories, which are made as needed. An existing file is replaced.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

void TempDir::Write(std::string_view name, const std::vector<uint8_t>& bytes) const {
  Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string TempDir::Read(std::string_view name) const {
  std::ifstream in(File(name), std::ios::binary);
  // A missing file reads the same as an empty one; Exists tells them apart.
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::Exists(std::string_view name) const {
  std::error_code ec;
  return fs::exists(File(name), ec);
}

void TempDir::MakeDir(std::string_view name) const { fs::create_directories(File(name)); }

namespace {

// Installed as the host's terminator, so the end of the program unwinds to the test as an
// exception carrying the exit code.
[[noreturn]] void ThrowProgramEnded(int code) { throw ProgramEnded{code}; }

// One slot for the whole process: traps must not be nested, since an inner one would overwrite
// what the outer one saved.
host::ExitProc saved_exit_proc = nullptr;

}  // namespace

ProgramEndTrap::ProgramEndTrap() {
  // The engine's page ring and work buffer lie in the heap that starts
  // fresh below: given back first, the engine holds no block of the old one
  // (an earlier test's ring would otherwise be walked in the dropped heap
  // by the next filer_init_page_buffer).
  if (filer::VarBufferSize() > 0) filer_free_var_buffer();
  if (filer::PageBufferCount() > 0) filer_release_page_buffer();
  // The exit procedure in place is set aside, so that the code under test starts with none and
  // exit code 0.
  saved_exit_proc = host::exit_proc;
  host::exit_proc = nullptr;
  host::exit_code = 0;
  host::SetTerminator(ThrowProgramEnded);
  host::ResetScreen();
  host::TEST_HeapReset(host::kDefaultHeapSize);
}

// Only the terminator and the exit procedure are put back; the screen and heap stay as the test
// left them.
ProgramEndTrap::~ProgramEndTrap() {
  host::SetTerminator(nullptr);
  host::exit_proc = saved_exit_proc;
}

namespace {

// The child's environment: the test's own, with `extra` set over it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
  for (const std::string& setting : extra) {
    // The name keeps its '=', so that "TMP=" does not also remove TMPDIR. Each setting must
    // therefore contain one. When a name is given twice, the later setting wins.
    std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(vars, [&](const std::string& v) { return v.compare(0, name.size(), name) == 0; });
    vars.push_back(setting);
  }
  return vars;
}

// The pointers lead into `texts`, which must outlive them unchanged. The closing null is the end
// mark execve looks for.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

// Returns the exit code, 128 + signal, or -1 when waiting fails. With `out` or `err` null the
// child shares the test's own stream. `while_running` is called before any input is fed or output
// read, so it must not wait for something that depends on either.
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& working_dir, const std::vector<std::string>& env,
               std::string_view stdin_bytes, std::string* out, std::string* err,
               const std::function<void(int pid)>& while_running) {
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = ChildEnvironment(env);
  // Built before the fork, because the child may not allocate memory between fork and exec.
  std::vector<char*> argv = Pointers(argv_texts);
  std::vector<char*> envp = Pointers(env_texts);

  int in_pipe[2], out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  // Close-on-exec drops the child's spare pipe ends; with a copy of its own input's write end it
  // would never see end of file. The dup2 copies do not carry the flag and survive.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (out != nullptr && ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (err != nullptr && ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Text the test has buffered comes out ahead of what the child writes to the same streams.
  std::fflush(stdout);
  std::fflush(stderr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::dup2(in_pipe[0], 0);
    if (out != nullptr) ::dup2(out_pipe[1], 1);
    if (err != nullptr) ::dup2(err_pipe[1], 2);
    // 127 reports that the program could not be started, here as after a failed execve.
    if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) ::_exit(127);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  // While the test held a write end open, reading would never reach end of file.
  if (out != nullptr) ::close(out_pipe[1]);
  if (err != nullptr) ::close(err_pipe[1]);
  if (while_running) while_running(int(pid));

  // Feed standard input and collect both outputs at once, so a child that
  // writes much before it reads cannot block the run.
  struct sigaction ignore = {}, old_pipe = {};
  // A child may end without reading all its input. With SIGPIPE ignored, the write then fails with
  // an error instead of ending the test.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  int in_fd = in_pipe[1];
  // Non-blocking, so a write never waits for more room than poll reported.
  ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  size_t fed = 0;
  // With nothing to feed, the child gets end of file at once.
  if (stdin_bytes.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int out_fd = out != nullptr ? out_pipe[0] : -1;
  int err_fd = err != nullptr ? err_pipe[0] : -1;
  if (out != nullptr) out->clear();
  if (err != nullptr) err->clear();
  // A descriptor of -1 marks a finished stream; the loop runs until the input is delivered or
  // refused and both outputs have ended.
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    struct pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (::poll(fds, nfds_t(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Hang-ups and errors count as well: the write or read below then shows that the stream is
      // over.
      if (fds[i].revents == 0) continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        ssize_t put = ::write(fd, stdin_bytes.data() + fed, stdin_bytes.size() - fed);
        // A write may take only part: if 4096 of 10000 bytes go through, the next one starts at
        // offset 4096.
        if (put > 0) fed += size_t(put);
        // The reader is gone, so the rest counts as fed and the pipe is closed.
        if (put < 0 && errno != EINTR && errno != EAGAIN) fed = stdin_bytes.size();
        if (fed == stdin_bytes.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
      } else {
        char buf[4096];
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        std::string* sink = fd == out_fd ? out : err;
        if (got > 0) {
          sink->append(buf, size_t(got));
        } else {
          ::close(fd);
          (fd == out_fd ? out_fd : err_fd) = -1;
        }
      }
    }
  }
  ::sigaction(SIGPIPE, &old_pipe, nullptr);

  int status = 0;
  // Reaps the child only after its outputs have ended, so it cannot be stuck on a full pipe here.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Lets a test hold back a signal until the program has its handler; earlier, the default action
// would apply. Looks up to 1000 times, 10 ms apart, so it gives up after about ten seconds.
bool WaitForSignalHandler(int pid, int sig) {
  const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
  for (int i = 0; i < 1000; ++i) {
    std::ifstream status(status_path);
    std::string line;
    while (std::getline(status, line)) {
      // SigCgt: the caught signals as a hexadecimal mask, bit sig - 1.
      if (line.rfind("SigCgt:", 0) != 0) continue;
      unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      // SIGTERM is 15, so its bit is 14, mask 0x4000.
      if ((caught >> (sig - 1)) & 1) return true;
    }
    ::usleep(10000);
  }
  return false;
}

std::string BuiltProgram(std::string_view relative) {
  const char* dir = std::getenv("KELVOS_BIN_DIR");
  // Without KELVOS_BIN_DIR, or when it is empty, programs are looked for under the current
  // directory.
  std::string base = dir != nullptr && *dir != '\0' ? dir : ".";
  return base + "/" + std::string(relative);
}

std::string Hex(std::string_view bytes) { return host::HexText(bytes); }

bool WriteOpenFlag(const std::string& path, uint8_t flag) {
  // "r+b" changes the byte in place and keeps the rest; a missing file is not created but gives
  // false.
  std::FILE* dat = std::fopen(path.c_str(), "r+b");
  if (dat == nullptr) return false;
  bool ok =
      std::fseek(dat, long(filer::kOpenFlagOffset), SEEK_SET) == 0 && std::fputc(flag, dat) == flag;
  // fclose comes first in the condition, so the file is closed even after a failed write, and an
  // error in flushing the byte counts too.
  return std::fclose(dat) == 0 && ok;
}

// Overwrites four bytes in place; the string does not grow, so at + 4 must not exceed its size.
void Put32(std::string* bytes, size_t at, int32_t value) {
  host::PutI32(reinterpret_cast<uint8_t*>(bytes->data()) + at, value);
}

// The same for two bytes: at + 2 must lie within the string.
void Put16(std::string* bytes, size_t at, int16_t value) {
  host::PutI16(reinterpret_cast<uint8_t*>(bytes->data()) + at, value);
}

}  // namespace kelvos_test
