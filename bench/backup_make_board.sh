#!/usr/bin/env bash
# Generates a board for the backup benchmark: the four area directories of
# C:\BBS filled with FILES files of about SIZE_MB megabytes in all, half of
# them text-like (words, CR LF lines; deflate shrinks them to about a third)
# and half incompressible, every file dated a day back, and a Kestrel.Cfg
# for a full backup to B: with every optional step off.
#   bench/backup_make_board.sh DIR [SIZE_MB [FILES]]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 DIR [SIZE_MB [FILES]]" >&2; exit 2; }
dir=$1 size_mb=${2:-200} files=${3:-800}
rm -rf "$dir"
mkdir -p "$dir/BBS/GFILES/TXTFILES" "$dir/BBS/MSGS"
LC_ALL=C perl -e '
  use strict; use warnings;
  my ($root, $mb, $count) = @ARGV;
  srand(541);
  my @words = qw(the a board caller sysop file upload download message reply
    bulletin door game menu node modem baud line logon logoff new user time
    today week area conference private public echo net mail sent read unread
    protocol zmodem ymodem archive list help quit welcome goodbye please thank);
  my $pool = "";
  while (length($pool) < 8 << 20) {
    $pool .= join(" ", map { $words[int rand @words] } 1 .. 5 + int rand 10) . "\r\n";
  }
  open(my $random, "<:raw", "/dev/urandom") or die "urandom: $!";
  my @areas = ("BBS", "BBS/GFILES", "BBS/GFILES/TXTFILES", "BBS/MSGS");
  my @ext = qw(DAT TXT MSG LOG BRD LST);
  my $mean = ($mb << 20) / $count;
  my $then = time - 86400;
  for my $i (0 .. $count - 1) {
    my $size = int($mean * (0.1 + rand 1.8));
    my $path = sprintf("%s/%s/F%05d.%s", $root, $areas[$i % 4], $i, $ext[$i % 6]);
    open(my $out, ">:raw", $path) or die "$path: $!";
    if (int($i / 4) % 2 == 0) {
      print $out substr($pool, int rand(length($pool) - $size), $size);
    } else {
      my $left = $size;
      while ($left > 0) {
        my $n = read($random, my $chunk, $left < 65536 ? $left : 65536);
        print $out $chunk;
        $left -= $n;
      }
    }
    close $out;
    utime($then, $then, $path);
  }
' "$dir" "$size_mb" "$files"
printf '%s\r\n' 'B:' 'C:\BBS' 'C:\BBS\GFILES' 'C:\BBS\GFILES\TXTFILES' 'C:\BBS\MSGS' \
  'ALL' 'N' 'KESTR541.LOG' 'Y' 'N' > "$dir/BBS/Kestrel.Cfg"
