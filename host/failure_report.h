// What a sysop reads when a run goes wrong. The screen keeps the programs'
// own texts; in addition every fatal end, every run-time error and every
// problem the run goes on after writes one line to standard error and to
// the run log (run_log.h):
//
//   kelvo2nd node 001: ERROR - MAKEWILD.DAT does not exist in this
//   directory!0; tried /srv/bbs/WCMAKEWILD.DAT: No such file or directory;
//   check HOMEPATH ("C:\WC" must end with \)
//
// (one line): the program and the node, the text, the host path of the last
// file call that failed and why (the system's error text), and the setting
// to check. The setting comes from the path where the path tells it (a drive
// without a mapping: KELVOS_DRIVE_X; a DOS path whose backslashes the shell
// took away: its quoting), otherwise from the innermost SettingHint in
// force, which the step that can fail puts up.
//
// With KELVOS_EXIT_STATUS=1 a fatal end exits 1 instead of 0, and so does a
// run that ends orderly after a problem was reported; run-time errors keep
// their own numbers. Unset (or any other value), the exit codes are the
// BBS's: 0 for every orderly end.
#ifndef KELVOS_HOST_FAILURE_REPORT_H_
#define KELVOS_HOST_FAILURE_REPORT_H_

#include <string>
#include <string_view>

namespace host {

// Made by the host Env when a call on a named file fails: the path as given,
// the host path tried ("" when it could not be formed) and why (the
// system's error text; "" when the path could not be resolved, which the
// report then explains from the path itself). A cause that is no file call
// (a lock held by another node, damage the engine found in a database) is
// noted with dos_path and host_path "" and `why` its text. A report forgets
// the call it told.
void NoteFailedCall(std::string_view dos_path, std::string_view host_path, std::string_view why);
// Forgets the last failed call (a step that begins does so).
void ClearFailedCall();

// The setting to check should the step now running fail, e.g. "HOMEPATH".
// Hints nest; the innermost one counts. Putting one up forgets the last
// failed call, so a failure before the step is not taken for its cause.
class SettingHint {
 public:
  explicit SettingHint(std::string setting);
  ~SettingHint();
  SettingHint(const SettingHint&) = delete;
  SettingHint& operator=(const SettingHint&) = delete;

 private:
  std::string saved_;
};

// The report's line for text, without the line end.
std::string FailureLine(std::string_view text);
// Writes FailureLine(text) to standard error and to the run log.
void ReportFailure(std::string_view text);
// As ReportFailure, for a problem the run goes on after (an upload left
// unscanned, lines of the activity log lost); the run's orderly end then
// exits 1 under KELVOS_EXIT_STATUS=1.
void ReportProblem(std::string_view text);
bool ProblemReported();
// Forgets the problems and the failed call: the program's end does it, so a
// test's next run starts afresh.
void ResetFailureReport();

// True when KELVOS_EXIT_STATUS is "1".
bool ExitStatusWanted();
// The code of an orderly end after a fatal condition: 1 when
// ExitStatusWanted(), else 0.
int FatalExitCode();
// The fatal end: ReportFailure(text), then Halt(FatalExitCode()).
[[noreturn]] void EndFatal(std::string_view text);

}  // namespace host

#endif  // KELVOS_HOST_FAILURE_REPORT_H_
