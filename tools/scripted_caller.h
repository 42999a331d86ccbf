// A caller on a TCP line, for runs of the suite's programs with a caller on
// their serial port (KELVOS_COM<n>=tcp:127.0.0.1:<port>): it listens on
// 127.0.0.1 at a port of its own and takes the connection each program makes
// when it opens the port, one program after the other, as a caller stays on
// line while the BBS runs its programs. It plays a script, continued over
// the connections: wait for a text, type some keys. After the script it
// stays on line until the program takes the line down, or hangs up at once.
// Every wait is bounded: when the time is up the caller hangs up, which the
// program sees as a lost carrier.
#ifndef KELVOS_TOOLS_SCRIPTED_CALLER_H_
#define KELVOS_TOOLS_SCRIPTED_CALLER_H_

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/caller_connection.h"

namespace tools {

class ScriptedCaller {
 public:
  struct Step {
    std::string wait_for;  // a text the program sends (after the previous one)
    std::string keys;      // typed when it has come
  };
  enum class AtEnd { kStayOnLine, kHangUp };

  // Throws std::runtime_error when it cannot listen.
  ScriptedCaller(std::vector<Step> script, AtEnd at_end, int timeout_ms = 20000);
  ~ScriptedCaller();
  ScriptedCaller(const ScriptedCaller&) = delete;
  ScriptedCaller& operator=(const ScriptedCaller&) = delete;

  // "tcp:127.0.0.1:<port>".
  std::string Address() const;
  // Once the programs have ended: lets the last connection run out, takes no
  // further one, and gives everything the programs sent, in order.
  std::string Finish();
  // How many steps saw their text (all of them when the script ran through).
  size_t steps_done() const { return steps_done_; }
  size_t connections() const { return connections_; }
  bool timed_out() const { return timed_out_; }

 private:
  void Run();
  // One connection: the script from where it stands; false when the caller
  // hangs up for good.
  bool Converse(CallerConnection* line);

  std::vector<Step> script_;
  AtEnd at_end_;
  int timeout_ms_;
  LoopbackListener listener_;
  std::string received_;  // written by the thread until it is joined
  size_t seen_ = 0;       // where the next step's text is looked for
  std::atomic<size_t> steps_done_{0};
  std::atomic<size_t> connections_{0};
  std::atomic<bool> timed_out_{false};
  std::atomic<bool> finishing_{false};
  std::thread thread_;
};

// Text with the escapes \r, \n, \t, \\ and \xHH of a command line replaced by
// their characters; false on a broken escape.
bool Unescape(std::string_view text, std::string* out);

}  // namespace tools

#endif  // KELVOS_TOOLS_SCRIPTED_CALLER_H_
