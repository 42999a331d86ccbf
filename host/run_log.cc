// The run log's lines and the settings of the start line.
#include "host/run_log.h"

#include <cstdio>
#include <string>

#include "host/env.h"

namespace host {

namespace {

// Lines logged before the setters run carry these starting values: "kelvos" as the program and, as
// -1 is below 0, "---" as the node.
std::string program_name = "kelvos";
int node_number = -1;

// The variables the programs read, in the order of the start line.
constexpr const char* kSettings[] = {"HOMEPATH",
                                     "WCNODEID",
                                     "WCPORTID",
                                     "KELVOS_COM1",
                                     "KELVOS_COM2",
                                     "KELVOS_COM3",
                                     "KELVOS_COM4",
                                     "COMSPEC",
                                     "KELVOS_HEAP",
                                     "KELVOS_EMS_PAGES",
                                     "KELVOS_FLUSH_ALWAYS",
                                     "KELVOS_EXIT_STATUS",
                                     "KELVOS_VIDEO_MODE",
                                     "KELVOS_MACHINE_NAME",
                                     "KELVOS_NET_CONNECTION",
                                     "KELVOS_NET_SERVER_CONNECTIONS",
                                     "KELVOS_NET_STATION"};

std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, fall
    // below 0x20 and turn into '?', losing accented letters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

// Adds the blank before a setting, not after it, so a skipped empty value leaves no gap and the
// line has no blank at either end.
void AddSetting(std::string* line, const std::string& name, const std::string& value) {
  if (value.empty()) return;
  if (!line->empty()) *line += ' ';
  *line += name + '=';
  if (value.find_first_of(" \t'") == std::string::npos) {
    *line += value;
    return;
  }
  *line += '\'';
  // Shell quoting: a quote inside the value closes the quoted text, adds an escaped quote and
  // opens it again, so it's becomes 'it'\''s'.
  for (char c : value) *line += c == '\'' ? std::string("'\\''") : std::string(1, c);
  *line += '\'';
}

}  // namespace

void SetRunLogProgram(std::string_view name) { program_name = std::string(name); }

// The view points into program_name, so a later SetRunLogProgram can leave it dangling; copy the
// text to keep it.
std::string_view RunLogProgram() { return program_name; }

void SetRunLogNode(int node) { node_number = node; }

std::string RunLogNodeText() {
  if (node_number < 0) return "---";
  char text[8];
  // The mask keeps the number within 0..255, so three digits always fit: 258 is shown as "002".
  std::snprintf(text, sizeof(text), "%03d", node_number & 0xFF);
  return text;
}

void RunLog(std::string_view event) {
  Env* env = CurrentEnv();
  std::string file = env->GetVar("KELVOS_LOG");
  if (file.empty()) return;
  LocalTime t = env->Now();
  char stamp[40];
  std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  // The line break is added after Printable, which would turn it into '?'. The whole line is built
  // first so that it goes out in a single Append.
  std::string line = std::string(stamp) + " node " + RunLogNodeText() + " " + program_name + ": " +
                     Printable(event) + "\n";
  env->Append(file, line.data(), uint32_t(line.size()));
}

std::string RunLogSettings() {
  Env* env = CurrentEnv();
  std::string line;
  for (const char* name : kSettings) AddSetting(&line, name, env->GetVar(name));
  // Drive settings follow the fixed list, one variable a letter, from KELVOS_DRIVE_A to
  // KELVOS_DRIVE_Z.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = std::string("KELVOS_DRIVE_") + letter;
    AddSetting(&line, name, env->GetVar(name));
  }
  return line;
}

}  // namespace host
