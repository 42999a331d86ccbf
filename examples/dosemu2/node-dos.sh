#!/bin/sh
# One of the Linux programs for a node of a DOS BBS in dosemu2, started from
# the node's batch file with dosemu2's "unix -e": the node's settings, then
# the program with its argument; its exit status is the batch file's
# errorlevel if dosemu2 passes it back. NOT TRIED HERE: docs/deployment.md.
export KELVOS_DRIVE_C=/srv/bbs
export WCNODEID=1 WCPORTID=1
# COM1 of the DOS BBS is the caller's pseudo-terminal: the emulator's
# controlling terminal when telnetd started it for the call.
export KELVOS_COM1=/dev/tty KELVOS_CONSOLE=none
export KELVOS_IDLE_LIMIT=300 KELVOS_EXIT_STATUS=1 KELVOS_LOG=/srv/bbs/KELVOS.001
program=$1
shift
cd /srv/bbs || exit 1
exec "/usr/local/bin/$program" "$@"
