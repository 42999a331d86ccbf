// --help and --version, which every program and tool of the suite answers.
//
// Only a command line of exactly one of these words is taken for them, so a
// program's real command line (a path in its place) is never mistaken for
// one: `kelvo1st --help` prints the help, `kelvo1st C:\BIMODEM\BIMODEM.CFG`
// runs. The help goes to standard output and ends "See kelvos(5) ..." where
// the program reads the BBS's environment.
#ifndef KELVOS_HOST_PROGRAM_INFO_H_
#define KELVOS_HOST_PROGRAM_INFO_H_

#include <string_view>

namespace host {

// The suite's version ("1.0.0"), as the build gives it.
std::string_view SuiteVersion();

// When argv is exactly { name, "--help" } or { name, "--version" }: prints
// `help` or "<name> (Kelvos) <version>" on standard output and returns true
// (the caller ends with exit code 0). Otherwise prints nothing and returns
// false.
bool AnswerInfoOption(int argc, const char* const argv[], std::string_view name,
                      std::string_view help);

}  // namespace host

#endif  // KELVOS_HOST_PROGRAM_INFO_H_
