// The run log: with KELVOS_LOG=FILE set, every run of a program appends plain
// lines to FILE that tell the sysop what the run did, one line an event:
//
//   2027-01-02 18:20:07 node 002 kelvo2nd: end: exit code 0 (done)
//
// (the date and time of the line, the node, the program, the event). A node
// not known yet is shown as "---". Each line is one append of the host Env
// (Env::Append: one write of a file opened for appending), so the lines of
// several nodes writing to one FILE at the same time never interleave within
// a line. KELVOS_LOG unset or empty: nothing is written. A line that cannot
// be written is lost without a message; the run goes on. FILE is a path
// text as every other (host/path.h); it is created when missing. Nothing
// secret is written: the programs log names, numbers and settings only.
#ifndef KELVOS_HOST_RUN_LOG_H_
#define KELVOS_HOST_RUN_LOG_H_

#include <string>
#include <string_view>

namespace host {

// The program's name in the lines ("kelvo2nd"); set once by its main.
void SetRunLogProgram(std::string_view name);
std::string_view RunLogProgram();
// The node the lines are of, from when the program knows it (0..255).
void SetRunLogNode(int node);
// "001" for node 1, "---" while no node is known.
std::string RunLogNodeText();

// Appends "<date> <time> node <nnn> <program>: <event>" to the run log.
// Control characters of event (a line break in a value) are shown as '?'.
void RunLog(std::string_view event);

// The settings in force for the start line: NAME=value of every variable
// the programs read that is set, separated by blanks, values quoted where
// they hold blanks.
std::string RunLogSettings();

}  // namespace host

#endif  // KELVOS_HOST_RUN_LOG_H_
