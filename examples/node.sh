#!/bin/sh
# One call on one node: kelvo1st before the transfer, the transfer program,
# kelvo2nd after it. A front end starts this script for each caller (see
# docs/deployment.md); copy it for each node or give it the node's settings
# in its environment.
#
# The script keeps going when the caller hangs up (SIGHUP from a telnet
# daemon's pseudo-terminal), so kelvo2nd always books the call, and it ends
# with the programs' exit status: kelvo1st's when that failed, else
# kelvo2nd's.

# --- The node's settings: change them here or set them before the script.
: "${BBS_DIR:=/srv/bbs}"           # the BBS's home directory, drive C:
: "${KELVOS_BIN:=/usr/local/bin}"  # where kelvo1st and kelvo2nd are
: "${BIMODEM_CFG:=C:\\BIMODEM\\BIMODEM.CFG}"
: "${BIMODEM_LOG:=C:\\BIMODEM\\BIMODEM.LOG}"
# The transfer program's command line, run between the two ("" for none).
: "${TRANSFER=}"

export WCNODEID="${WCNODEID:-1}"
export WCPORTID="${WCPORTID:-1}"
export KELVOS_DRIVE_C="${KELVOS_DRIVE_C:-$BBS_DIR}"
export HOMEPATH="${HOMEPATH:-}"
# The caller's line: a telnet connection on descriptor 3 (systemd's
# Accept=yes), unless the front end's set-up says otherwise.
export KELVOS_COM1="${KELVOS_COM1:-telnet:fd:3}"
# Where the local screen goes: unset for standard output; "none" when the
# caller is on this script's own terminal (telnetd).
if [ -n "${KELVOS_CONSOLE+set}" ]; then export KELVOS_CONSOLE; fi
# A caller silent this many seconds at a question is taken as gone.
export KELVOS_IDLE_LIMIT="${KELVOS_IDLE_LIMIT:-300}"
# Exit status and run log of the programs.
export KELVOS_EXIT_STATUS="${KELVOS_EXIT_STATUS:-1}"
export KELVOS_LOG="${KELVOS_LOG:-$BBS_DIR/KELVOS.$WCNODEID}"
# The scanner's command processor, when SCANFILE.BAT is to scan uploads.
if [ -n "${COMSPEC+set}" ]; then export COMSPEC; fi

# A hang-up ends the call, not this script: kelvo2nd still books it.
hung_up=0
trap 'hung_up=1' HUP

cd "$BBS_DIR" || exit 1
"$KELVOS_BIN/kelvo1st" "$BIMODEM_CFG"
pre=$?
if [ -n "$TRANSFER" ] && [ "$hung_up" = 0 ]; then
  sh -c "$TRANSFER"
fi
"$KELVOS_BIN/kelvo2nd" "$BIMODEM_LOG"
post=$?
[ "$hung_up" = 1 ] && echo "node $WCNODEID: the caller hung up" >&2
if [ "$pre" -ne 0 ]; then exit "$pre"; fi
exit "$post"
