#!/usr/bin/env bash
# Writes a host BBS program's FBOARDS.DAT from lines of "TITLE<TAB>NAME<TAB>PATH"
# on standard input: one 132-byte record per line, the title space-padded in
# the 40 bytes the runner does not read, then the length and bytes of the DIR
# file's base name (8) and of its directory (82), zero-padded.
#   bench/dir_fboards.sh OUT.DAT < boards.tsv
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUT.DAT < boards.tsv" >&2; exit 2; }
LC_ALL=C perl -ne '
  chomp; s/\r$//;
  my ($title, $name, $path) = split /\t/, $_, 3;
  die "name longer than 8: $name\n" if length($name) > 8;
  die "path longer than 82: $path\n" if length($path) > 82;
  print pack("A40 C a8 C a82", $title, length $name, $name, length $path, $path);
' > "$1"
