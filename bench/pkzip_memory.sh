#!/usr/bin/env bash
# Peak memory of pkzip adding one 1 GB file: it streams, so the figure must
# stay near its start-up size whatever the file's size (target: 32 MB).
#   bench/pkzip_memory.sh [path/to/pkzip]     (default: build/bin/pkzip)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
pkzip=${1:-$here/build/bin/pkzip}
[ -x "$pkzip" ] || { echo "no pkzip at $pkzip (run make first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c" "$work/b"
# Incompressible data, quick to make: one 64 MB random chunk sixteen times.
# Deflate's window is 32 KB, so the repeats do not help it.
head -c 64M /dev/urandom >"$work/chunk"
for _ in $(seq 16); do cat "$work/chunk"; done >"$work/c/BIG.DAT"
rm "$work/chunk"

cd "$work/c"
KESTREL_DRIVES="C=$work/c;B=$work/b" /usr/bin/time -v "$pkzip" -u -b 'B:\BIG.ZIP' BIG.DAT \
  >"$work/report" 2>"$work/time"
kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
unzip -tq "$work/b/BIG.ZIP" >/dev/null
echo "pkzip adding a 1 GB file: peak RSS $((kb / 1024)) MB ($kb kB), wall $wall"
[ "$kb" -le $((32 * 1024)) ] && echo "within the 32 MB target" || { echo "OVER the 32 MB target"; exit 1; }
