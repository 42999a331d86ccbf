@ECHO OFF
REM Node 1 of a DOS BBS in dosemu2 that starts the Linux programs around
REM its DOS transfer program. NOT TRIED HERE (dosemu2 is not packaged in
REM Debian): see docs/deployment.md for what to check before relying on it.
REM C: is the BBS's drive, the same directory as KELVOS_DRIVE_C.
unix -e /srv/bbs/node-dos.sh kelvo1st C:\BIMODEM\BIMODEM.CFG
IF ERRORLEVEL 1 GOTO END
C:\BIMODEM\BIMODEM.EXE
unix -e /srv/bbs/node-dos.sh kelvo2nd C:\BIMODEM\BIMODEM.LOG
:END
