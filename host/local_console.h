// Where the local screen and keyboard are, from the setting KELVOS_CONSOLE,
// read at the first use:
// - unset or empty: standard output and standard input;
// - "none": no local screen and no keyboard, for a node whose caller is on
//   the program's own terminal (the screen is still kept in memory for
//   KELVOS_SCREEN_DUMP, and a wait for a local key finds none);
// - a path: a terminal device, which is the screen and the keyboard, or a
//   file, to which the screen's text output is appended (no keyboard). A
//   path that cannot be opened counts as "none".
#ifndef KELVOS_HOST_LOCAL_CONSOLE_H_
#define KELVOS_HOST_LOCAL_CONSOLE_H_

namespace host {

// The descriptor the local screen is written to; -1 for none.
int LocalScreenFd();
// The descriptor local keys are read from; -1 for none.
int LocalKeyboardFd();

}  // namespace host

#endif  // KELVOS_HOST_LOCAL_CONSOLE_H_
