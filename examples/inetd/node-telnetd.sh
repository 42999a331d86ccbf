#!/bin/sh
# The node's settings for a call that telnetd runs on its pseudo-terminal;
# telnetd passes arguments of login's, which are ignored here. Runs as root
# under inetd: drop to the BBS's user before the programs run (the
# commented line), or run telnetd itself as that user.
export BBS_DIR=/srv/bbs KELVOS_BIN=/usr/local/bin
export WCNODEID=1 WCPORTID=1
export KELVOS_COM1=/dev/tty KELVOS_CONSOLE=none
export KELVOS_IDLE_LIMIT=300 KELVOS_EXIT_STATUS=1 KELVOS_LOG=/srv/bbs/KELVOS.001
export TRANSFER=
# exec setpriv --reuid=bbs --regid=bbs --init-groups /bin/sh /srv/bbs/node.sh
exec /bin/sh /srv/bbs/node.sh
