#!/usr/bin/env bash
# Generates a board for the DIR-phase benchmark: C:\BBS\DIRS with COUNT DIR
# files (file-board listings of 2 to 6 KB), C:\BBS\GFILES\FBOARDS.DAT naming
# them, and a Kestrel.Cfg with the four areas and the user entries off, so
# that a run does nothing but the DIR phase.
#   bench/dir_make_board.sh DIR COUNT
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 DIR COUNT" >&2; exit 2; }
dir=$1 count=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$dir"
mkdir -p "$dir/BBS/DIRS" "$dir/BBS/GFILES"
LC_ALL=C perl -e '
  use strict; use warnings;
  my ($root, $count) = @ARGV;
  srand(147);
  my @words = qw(game utility text archive demo door editor viewer shareware
    update patch driver font music picture terminal modem protocol);
  my $then = time - 86400;
  for my $i (1 .. $count) {
    my $path = sprintf("%s/BBS/DIRS/D%04d.DIR", $root, $i);
    open(my $out, ">:raw", $path) or die "$path: $!";
    my $lines = 30 + int rand 60;
    for my $l (1 .. $lines) {
      printf $out "%-12s %7d %02d-%02d-95  %s\r\n", sprintf("F%05d.ZIP", int rand 99999),
        int rand 999999, 1 + int rand 12, 1 + int rand 28,
        join(" ", map { $words[int rand @words] } 1 .. 6);
    }
    close $out;
    utime($then, $then, $path);
  }
' "$dir" "$count"
for ((i = 1; i <= count; i++)); do
  printf 'Board %d\tD%04d\tC:\\BBS\\DIRS\\\n' "$i" "$i"
done | "$here/dir_fboards.sh" "$dir/BBS/GFILES/FBOARDS.DAT"
printf '%s\r\n' 'B:' '----' '----' '----' '----' 'ALL' 'N' 'KESTR541.LOG' 'Y' 'N' \
  > "$dir/BBS/Kestrel.Cfg"
