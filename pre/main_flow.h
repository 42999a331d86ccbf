// KELVO1ST's spine: start-up with the command line, the caller's record and
// security level, the area question, the files for the transfer, BiModem's
// configuration and the end sequence.
#ifndef KELVOS_PRE_MAIN_FLOW_H_
#define KELVOS_PRE_MAIN_FLOW_H_

namespace pre {

// Runs KELVO1ST with its command line (argv[1] is the path of BiModem's
// configuration file, cut to 80 characters; further arguments are ignored).
// Without an argument it shows the usage screen, without clearing the screen
// first, and ends the program with exit code 0.
//
// A caller whose name is not in the user database is not asked for an area:
// the local screen says so on rows 12 and 13, the handoff file holds 0, the
// download list is empty, and BiModem gets no time, no byte limit and its
// directories unchanged.
void RunKelvo1st(int argc, const char* const argv[]);

}  // namespace pre

#endif  // KELVOS_PRE_MAIN_FLOW_H_
