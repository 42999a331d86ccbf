// KELVOPW's run: no arguments, no keys, no caller. It reads the BBS's
// configuration from the current directory, walks the file database and
// writes PASSWORD.TXT there, showing its progress in two windows, and ends
// with exit code 0 with the title window left on the screen and the cursor
// below it.
#ifndef KELVOS_PWLIST_MAIN_FLOW_H_
#define KELVOS_PWLIST_MAIN_FLOW_H_

namespace pwlist {

// The whole run up to the end of the program (the caller halts with 0).
void RunKelvoPw();

}  // namespace pwlist

#endif  // KELVOS_PWLIST_MAIN_FLOW_H_
