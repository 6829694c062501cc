#!/usr/bin/env bash
# The sysop's alternative to kestrel: the same archives made by Info-ZIP zip
# from a shell script, as a cron job would make them. It reads the board's
# own Kestrel.Cfg and FBOARDS.DAT, so one script serves every case:
#   - a fresh log in the backup directory;
#   - per board directory that is not "----": one `zip -u -q -D ARCHIVE`
#     in that directory, handed the names of `*` on its standard input (a
#     directory of 100,000 files is more than one command line holds), its
#     report appended to the log;
#   - when line 10 is not "N": per user entry, the log line by the shell's
#     builtin echo and one `zip -u -q -j` of the entry into line 11's archive;
#   - when line 9 is not "N": per FBOARDS.DAT record, the log line by the
#     builtin echo and one `zip -u -q -j orb-dirs.zip PATH/NAME.DIR`, run in
#     the backup directory.
# Drive letters map as for kestrel: C: to CROOT, the backup drive (line 1,
# "B:" or "B:\DIR") to BROOT.
#   bench/infozip_backup.sh CROOT BROOT [GFILES]   (GFILES: the DOS directory
#                                                  of FBOARDS.DAT, C:\BBS\GFILES)
set -u
croot=$1 broot=$2 gfiles=${3:-'C:\BBS\GFILES'}

# A DOS path on C: or B: as a host path, in REPLY.
host() {
  local p=$1 rest
  rest=${p:2}
  rest=${rest//\\//}
  case ${p:0:2} in
    [Cc]:) REPLY=$croot$rest ;;
    [Bb]:) REPLY=$broot$rest ;;
    *) REPLY=$p ;;
  esac
}

cfg=()
while IFS= read -r line || [ -n "$line" ]; do
  cfg+=("${line%$'\r'}")
done < "$croot/BBS/Kestrel.Cfg"

host "${cfg[0]}"; backup=$REPLY
log=$backup/${cfg[7]}
: > "$log" || exit 1

archives=(BBSFILES.ZIP GFILES.ZIP ALT-TEXT.ZIP BBS-MSGS.ZIP)
for i in 1 2 3 4; do
  [ "${cfg[i]}" = "----" ] && continue
  host "${cfg[i]}"
  cd "$REPLY" || exit 1
  # printf is the shell's own: the names never pass through an exec. Exit
  # code 12 is zip's "nothing to do", an update with nothing changed.
  printf '%s\n' * | zip -u -q -D -@ "$backup/${archives[i - 1]}" >> "$log"
  status=$?
  [ $status = 0 ] || [ $status = 12 ] || exit $status
done

if [ "${cfg[9]}" != N ]; then
  for ((i = 11; i < ${#cfg[@]}; i++)); do
    entry=${cfg[i]}
    [ -n "$entry" ] || continue
    echo "Updating - $entry" >> "$log"
    host "$entry"
    # Unquoted on purpose: the entry's wildcard is expanded by the shell.
    zip -u -q -j "$backup/${cfg[10]}" $REPLY > /dev/null
  done
fi

if [ "${cfg[8]}" != N ]; then
  cd "$backup" || exit 1
  host "$gfiles"
  LC_ALL=C perl -e '
    local $/ = \132;
    while (my $r = <STDIN>) {
      last if length($r) < 132;
      my ($nl, $name, $pl, $path) = unpack("x40 C a8 C a82", $r);
      print substr($path, 0, $pl), substr($name, 0, $nl), "\n";
    }' < "$REPLY/FBOARDS.DAT" |
  while IFS= read -r line; do
    echo "Updating - $line.DIR " >> "$log"
    host "$line"
    zip -u -q -j orb-dirs.zip "$REPLY.DIR" > /dev/null
  done
fi
exit 0
