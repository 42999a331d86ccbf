#!/bin/sh
# Node 1 on a modem behind ser2net: the BBS's own batch file (or the DOS
# emulator's, through the wrapper in ../dosemu2) runs this for each call.
export BBS_DIR=/srv/bbs KELVOS_BIN=/usr/local/bin
export WCNODEID=1 WCPORTID=1
export KELVOS_COM1=rfc2217:127.0.0.1:3001
export KELVOS_IDLE_LIMIT=300 KELVOS_EXIT_STATUS=1 KELVOS_LOG=/srv/bbs/KELVOS.001
exec /bin/sh /srv/bbs/node.sh
