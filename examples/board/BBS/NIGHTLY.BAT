@ECHO OFF
CD \BBS
KESTREL C:\BBS\GFILES
IF ERRORLEVEL 1 ECHO Backup stopped, see the screen
