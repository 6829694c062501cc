#!/usr/bin/env bash
# Backup benchmark: kestrel (with doscmd and pkzip) against a shell script
# that makes the same archives with Info-ZIP `zip -u`, on a generated board of
# about 200 MB, text-like and incompressible files mixed. The two run in
# pairs, alternating which goes first, and each figure is the median over the
# pairs of kestrel's time divided by Info-ZIP's:
#   1. a first, full backup into an empty destination;
#   2. a second backup with nothing changed;
#   3. a second backup with 1% of the files touched;
# then pkzip's peak memory on one 1 GB file (bench/pkzip_memory.sh).
# Targets: every ratio at most 1.0; pkzip's peak resident memory at most 32 MB.
#
#   bench/backup_bench.sh [PAIRS]      (default 5)
# Settings: KESTREL_BUILD_DIR (default build/, a Release build),
# BENCH_DIR (default build/bench-backup), BENCH_SIZE_MB (200), BENCH_FILES (800).
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTREL_BUILD_DIR:-$root/build}
bin=$build/bin
work=${BENCH_DIR:-$root/build/bench-backup}
pairs=${1:-5}
size_mb=${BENCH_SIZE_MB:-200}
files=${BENCH_FILES:-800}
for program in kestrel doscmd pkzip; do
  [ -x "$bin/$program" ] || { echo "$bin/$program is missing: run make first" >&2; exit 1; }
done
command -v zip >/dev/null || { echo "Info-ZIP zip is missing (apt-get install zip)" >&2; exit 1; }

board=$work/board
kdest=$work/kestrel-b
zdest=$work/infozip-b
mkdir -p "$work"
echo "Generating a board of about $size_mb MB in $files files..."
"$root/bench/backup_make_board.sh" "$board" "$size_mb" "$files"
echo "Board: $(du -sm "$board" | cut -f1) MB"

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }

run_kestrel() {
  local t0 t1 code
  t0=$(now)
  set +e
  (cd "$board/BBS" &&
   KESTREL_DRIVES="C=$board;B=$kdest" KESTREL_FAST=1 COMSPEC="$bin/doscmd" \
   PATH="$bin:$PATH" "$bin/kestrel" >/dev/null 2>&1)
  code=$?
  set -e
  t1=$(now)
  [ "$code" -eq 0 ] || { echo "kestrel ended with exit code $code" >&2; exit 1; }
  elapsed "$t0" "$t1"
}
run_infozip() {
  local t0 t1
  t0=$(now)
  "$root/bench/backup_infozip.sh" "$board" "$zdest" >/dev/null 2>&1
  t1=$(now)
  elapsed "$t0" "$t1"
}

# One pair: both runs, the one going first alternating; prints "k z".
pair() {
  local i=$1 k z
  if [ $((i % 2)) -eq 0 ]; then k=$(run_kestrel); z=$(run_infozip)
  else z=$(run_infozip); k=$(run_kestrel); fi
  echo "$k $z"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Prints the figure: the medians of both times and of the pair ratios.
report() {
  local name=$1 results=$2
  local km zm rm
  km=$(awk '{ print $1 }' <<<"$results" | median)
  zm=$(awk '{ print $2 }' <<<"$results" | median)
  rm=$(awk '{ printf "%.4f\n", $1 / $2 }' <<<"$results" | median)
  printf '%-34s kestrel %8.3f s   Info-ZIP %8.3f s   ratio %.2f\n' "$name" "$km" "$zm" "$rm"
}

touched_set() {  # the files that 1% touching picks, one per line
  find "$board/BBS" -type f -name 'F*' | sort | awk -v n="$files" -v seed="$1" '
    BEGIN { srand(seed); want = int(n / 100); if (want < 1) want = 1 }
    { f[NR] = $0 }
    END { for (i = 0; i < want; ) { j = int(rand() * NR) + 1; if (!(j in done)) { done[j]; print f[j]; i++ } } }'
}

echo "Pairs: $pairs (median of kestrel/Info-ZIP per pair)"

full=""
for ((i = 0; i < pairs; i++)); do
  rm -rf "$kdest" "$zdest"; mkdir -p "$kdest" "$zdest"
  full+="$(pair "$i")"$'\n'
done
report "1. first full backup" "${full%$'\n'}"

same=""
for ((i = 0; i < pairs; i++)); do same+="$(pair "$i")"$'\n'; done
report "2. second backup, nothing changed" "${same%$'\n'}"

touched=""
stamp=$(( $(date +%s) - 3600 ))
for ((i = 0; i < pairs; i++)); do
  stamp=$((stamp + 10))
  touched_set "$i" | while read -r f; do touch -d "@$stamp" "$f"; done
  touched+="$(pair "$i")"$'\n'
done
report "3. second backup, 1% touched" "${touched%$'\n'}"

echo
for z in "$kdest"/*.ZIP; do
  unzip -tq "$z" >/dev/null || { echo "unzip -t failed on $z" >&2; exit 1; }
done
echo "kestrel's archives pass unzip -t; sizes (kestrel / Info-ZIP, bytes):"
for z in BBSFILES.ZIP GFILES.ZIP ALT-TEXT.ZIP BBS-MSGS.ZIP; do
  printf '  %-13s %12s %12s\n' "$z" "$(stat -c %s "$kdest/$z")" "$(stat -c %s "$zdest/$z")"
done

echo
if [ -x "$root/bench/pkzip_memory.sh" ]; then
  echo "4. pkzip's peak memory on one 1 GB file (bench/pkzip_memory.sh):"
  "$root/bench/pkzip_memory.sh" "$bin/pkzip"
else
  echo "4. bench/pkzip_memory.sh is not there: pkzip's peak memory not measured"
fi
