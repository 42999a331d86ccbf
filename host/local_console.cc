// The local console's descriptors.
#include "host/local_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "host/env.h"

namespace host {

namespace {

struct Console {
  int screen = STDOUT_FILENO;
  int keyboard = STDIN_FILENO;
};

Console Open() {
  Console c;
  std::string setting = CurrentEnv()->GetVar("KELVOS_CONSOLE");
  if (setting.empty()) return c;
  // Cleared first, so "none" leaves both at -1, and FetchKeys takes a keyboard of -1 as the end of
  // input.
  c.screen = c.keyboard = -1;
  if (setting == "none") return c;
  // Without O_CREAT a missing path fails here and is created by the append open below.
  int fd = open(setting.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && isatty(fd)) {
    c.screen = c.keyboard = fd;
    return c;
  }
  if (fd >= 0) close(fd);
  // A file: the screen's text, appended; never read for keys.
  c.screen = open(setting.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_CLOEXEC, 0600);
  return c;
}

const Console& TheConsole() {
  // Open runs once, so a later change of the setting has no effect.
  static const Console console = Open();
  return console;
}

}  // namespace

int LocalScreenFd() { return TheConsole().screen; }
int LocalKeyboardFd() { return TheConsole().keyboard; }

}  // namespace host
