#!/usr/bin/env bash
# What kestrel does for the four areas, done by a shell script with Info-ZIP:
# a fresh log, then for each area `zip -u` of its ordinary files (no
# subdirectories, no hidden files) into the same archive names, the report
# appended to the log.
#   bench/backup_infozip.sh BOARD BACKUP   (BOARD holds BBS/)
set -uo pipefail
board=$1 backup=$2
log=$backup/KESTR541.LOG
: > "$log"
for area in BBS:BBSFILES.ZIP BBS/GFILES:GFILES.ZIP BBS/GFILES/TXTFILES:ALT-TEXT.ZIP \
            BBS/MSGS:BBS-MSGS.ZIP; do
  (cd "$board/${area%%:*}" &&
   find . -maxdepth 1 -type f ! -name '.*' -printf '%f\n' |
     zip -u -D -@ "$backup/${area#*:}" >> "$log")
done
exit 0
