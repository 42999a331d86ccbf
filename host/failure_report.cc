// The failure line: what failed, where on the host, and what to check.
#include "host/failure_report.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/env.h"
#include "host/exit.h"
#include "host/run_log.h"

namespace host {

namespace {

struct FailedCall {
  std::string dos_path, host_path, why;
};

FailedCall failed_call;
std::string setting_hint;
bool problem_reported = false;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// A DOS path that a shell has taken the backslashes out of: a drive and a
// name of several characters with no separator left ("C:BIMODEMBIMODEM.LOG").
bool LostItsBackslashes(std::string_view path) {
  return HasDrive(path) && path.size() > 3 && path.find_first_of("\\/") == std::string_view::npos;
}

// What the path itself tells of the failure: the setting to check ("" when
// it tells nothing) and, for a path that could not be resolved, the host
// path it stands for and why.
std::string SettingFromPath(const std::string& dos_path, std::string* host_path, std::string* why) {
  std::string setting;
  if (LostItsBackslashes(dos_path)) {
    setting = "the quoting of the DOS path \"" + dos_path +
              "\" (unquoted in a shell script its backslashes are lost: write 'C:\\DIR\\FILE')";
  }
  if (!HasDrive(dos_path) || !host_path->empty()) return setting;
  char letter = char(dos_path[0] & ~0x20);
  std::string var = std::string("KELVOS_DRIVE_") + letter;
  std::string base = CurrentEnv()->GetVar(var);
  if (base.empty()) {
    if (why->empty()) *why = std::string("drive ") + letter + ": has no mapping";
    if (!setting.empty()) setting += " and ";
    setting += var + " (the host directory that drive " + letter + ": stands for)";
    return setting;
  }
  // The drive is mapped: the host path it gives, with '/' for every '\'.
  std::string rest = dos_path.substr(2);
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  *host_path = base + (rest.empty() || IsSeparator(rest[0]) ? "" : "/") + rest;
  return setting;
}

}  // namespace

void NoteFailedCall(std::string_view dos_path, std::string_view host_path, std::string_view why) {
  failed_call = FailedCall{std::string(dos_path), std::string(host_path), std::string(why)};
}

void ClearFailedCall() { failed_call = FailedCall(); }

SettingHint::SettingHint(std::string setting) : saved_(std::move(setting_hint)) {
  setting_hint = std::move(setting);
  ClearFailedCall();
}

SettingHint::~SettingHint() { setting_hint = std::move(saved_); }

std::string FailureLine(std::string_view text) {
  std::string line =
      std::string(RunLogProgram()) + " node " + RunLogNodeText() + ": " + std::string(text);
  std::string setting;
  if (failed_call.dos_path.empty() && !failed_call.why.empty()) line += "; " + failed_call.why;
  if (!failed_call.dos_path.empty()) {
    std::string host_path = failed_call.host_path;
    std::string why = failed_call.why;
    setting = SettingFromPath(failed_call.dos_path, &host_path, &why);
    if (why.empty()) why = std::strerror(ENOENT);
    char cwd[4096];
    if (!host_path.empty() && host_path[0] != '/' && ::getcwd(cwd, sizeof cwd) != nullptr) {
      host_path = std::string(cwd) + (host_path == "." ? "" : "/" + host_path);
    }
    line += "; tried " + (host_path.empty() ? "\"" + failed_call.dos_path + "\"" : host_path) +
            ": " + why;
  }
  if (setting.empty()) setting = setting_hint;
  if (!setting.empty()) line += "; check " + setting;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return line;
}

void ReportFailure(std::string_view text) {
  std::string line = FailureLine(text);
  ClearFailedCall();  // told: not the cause of a later failure
  RunLog(line.substr(line.find(": ") + 2));
  line += '\n';
  // One write, so the line does not mix with another program's output.
  ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  (void)written;  // standard error gone: the run log still has it
}

void ReportProblem(std::string_view text) {
  ReportFailure(text);
  problem_reported = true;
}

bool ProblemReported() { return problem_reported; }

bool ExitStatusWanted() { return CurrentEnv()->GetVar("KELVOS_EXIT_STATUS") == "1"; }

int FatalExitCode() { return ExitStatusWanted() ? 1 : 0; }

void EndFatal(std::string_view text) {
  ReportFailure(text);
  SetEndReason("fatal: " + std::string(text));
  Halt(FatalExitCode());
}

void ResetFailureReport() {
  problem_reported = false;
  ClearFailedCall();
}

}  // namespace host
