// A program run on a pseudo-terminal of its own, as a person at a terminal
// runs it (a telnet client, for the set-ups with the real front ends): what
// it shows is read from the terminal, keys are typed into it. Every wait is
// bounded; the program is killed at the end if it is still running.
#ifndef KELVOS_TESTS_E2E_PTY_PROGRAM_H_
#define KELVOS_TESTS_E2E_PTY_PROGRAM_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kelvos_e2e {

class PtyProgram {
 public:
  // `env` ("NAME=value"), when not empty, is the program's whole environment.
  explicit PtyProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {}) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    std::string slave = ptsname(master_);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
    vars.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int fd = open(slave.c_str(), O_RDWR);
      if (fd < 0) _exit(127);
      ioctl(fd, TIOCSCTTY, 0);
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      if (fd > 2) close(fd);
      if (env.empty()) {
        execv(args[0], args.data());
      } else {
        execve(args[0], args.data(), vars.data());
      }
      _exit(127);
    }
  }
  ~PtyProgram() {
    Kill();
    if (master_ >= 0) close(master_);
  }

  bool Started() const { return pid_ > 0; }
  // Waits (at most `seconds`) until the terminal has shown `text`.
  bool WaitFor(std::string_view text, int seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (shown_.find(text, from_) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    from_ = shown_.find(text, from_) + text.size();
    return true;
  }
  // Reads until the program closes the terminal or `seconds` have passed.
  void ReadToEnd(int seconds = 10) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (ReadSome(deadline)) {
    }
  }
  void Type(std::string_view keys) {
    ssize_t ignored = write(master_, keys.data(), keys.size());
    (void)ignored;
  }
  // Ends the program (SIGKILL) and waits for it; its exit status, as RunProgram gives it.
  int Kill() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGKILL);
    return Wait();
  }
  // Waits for the program to end by itself (at most `seconds`).
  int Wait(int seconds = 10) {
    if (pid_ <= 0) return status_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) kill(pid_, SIGKILL);
      usleep(10000);
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  const std::string& Shown() const { return shown_; }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || master_ < 0) return false;
    pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) != 1) return false;
    char buf[1024];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    shown_.append(buf, size_t(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string shown_;
  size_t from_ = 0;
};

}  // namespace kelvos_e2e

#endif  // KELVOS_TESTS_E2E_PTY_PROGRAM_H_
