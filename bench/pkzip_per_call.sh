#!/usr/bin/env bash
# Cost of one pkzip call on an archive of 10, 100 and 1000 entries, the way
# the DIR-file phase calls it once per DIR file: a call that changes nothing
# (the usual case) and a call that replaces one entry (libzip then copies the
# whole archive, so that cost grows with the archive's size).
#   bench/pkzip_per_call.sh [pkzip] [calls] [lines per DIR file]   (build/bin/pkzip, 50, 40)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
pkzip=${1:-$here/build/bin/pkzip}
calls=${2:-50}
lines=${3:-40}   # lines per DIR file
[ -x "$pkzip" ] || { echo "no pkzip at $pkzip (run make first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KESTREL_DRIVES="C=$work/c;B=$work/b"

ms_per_call() {  # command...: mean milliseconds over $calls runs
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$calls"); do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(( (end - start) / calls / 1000 ))
}

printf '%8s %10s %14s %16s\n' entries "zip KB" "no change ms" "one replaced ms"
for n in 10 100 1000; do
  rm -rf "$work/c" "$work/b"
  mkdir -p "$work/c/DIRS" "$work/b"
  for i in $(seq "$n"); do
    # A DIR file of a few KB of listing text.
    for j in $(seq "$lines"); do echo "FILE$i-$j.ZIP   12345  01-02-94  A file on board $i, line $j"; done \
      >"$work/c/DIRS/BOARD$i.DIR"
  done
  cd "$work/b"
  "$pkzip" -u -b orb-dirs.zip 'C:\DIRS\*.DIR' >/dev/null
  kb=$(( $(stat -c %s "$work/b/orb-dirs.zip") / 1024 ))
  same=$(ms_per_call "$pkzip" -u -b orb-dirs.zip 'C:\DIRS\BOARD1.DIR')
  replaced_us=0
  start=$(date +%s%N)
  for k in $(seq "$calls"); do
    touch -d "@$(( 1000000000 + k * 10 ))" "$work/c/DIRS/BOARD1.DIR"
    "$pkzip" -u -b orb-dirs.zip 'C:\DIRS\BOARD1.DIR' >/dev/null
  done
  end=$(date +%s%N)
  replaced=$(( (end - start) / calls / 1000 ))
  unzip -tq "$work/b/orb-dirs.zip" >/dev/null
  printf '%8d %10d %14s %16s\n' "$n" "$kb" "$(awk "BEGIN{printf \"%.2f\", $same/1000}")" \
    "$(awk "BEGIN{printf \"%.2f\", $replaced/1000}")"
done
