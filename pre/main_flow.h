// KELVO1ST's spine: start-up with the command line, and the run.
#ifndef KELVOS_PRE_MAIN_FLOW_H_
#define KELVOS_PRE_MAIN_FLOW_H_

namespace pre {

// Runs KELVO1ST with its command line (argv[1] is the path of BiModem's
// configuration file; further arguments are ignored). Without an argument
// it shows the usage screen, without clearing the screen first, and ends
// the program with exit code 0.
void RunKelvo1st(int argc, const char* const argv[]);

}  // namespace pre

#endif  // KELVOS_PRE_MAIN_FLOW_H_
