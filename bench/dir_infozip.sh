#!/usr/bin/env bash
# The DIR phase's calls made by a shell script with Info-ZIP: for every DIR
# file named by the board's FBOARDS.DAT, in the backup folder, one
# "Updating - " line appended to the log and one `zip -u` of that file into
# orb-dirs.zip, zip's report thrown away. With "sh" as third argument each
# of the two commands is started through `sh -c`, as kestrel starts each of
# its commands through the interpreter; without, the echo is the script's
# own and only zip is started.
#   bench/dir_infozip.sh BOARD BACKUP [sh]   (BOARD is what C: maps to)
set -uo pipefail
board=$1 backup=$2 via=${3:-}
cd "$backup" || exit 1
LC_ALL=C perl -e '
  local $/ = \132;
  while (my $r = <STDIN>) {
    last if length($r) < 132;
    my ($nl, $name, $pl, $path) = unpack("x40 C a8 C a82", $r);
    print substr($path, 0, $pl), substr($name, 0, $nl), "\n";
  }' < "$board/BBS/GFILES/FBOARDS.DAT" |
while IFS= read -r line; do
  host=${line#C:}
  host=$board${host//\\//}
  if [ "$via" = sh ]; then
    sh -c "echo 'Updating - $line.DIR ' >>KESTR541.LOG"
    sh -c "zip -u -q -j orb-dirs.zip '$host.DIR' >/dev/null"
  else
    echo "Updating - $line.DIR " >> KESTR541.LOG
    zip -u -q -j orb-dirs.zip "$host.DIR" >/dev/null
  fi
done
exit 0
