#!/usr/bin/env bash
# Scaling of the DIR-file phase: kestrel (with doscmd and pkzip) against the
# same calls made by a shell script with Info-ZIP `zip -u` into one archive,
# at 10, 100 and 1000 DIR files, with KESTREL_FAST=1. A run does nothing but
# the DIR phase; its time less that of a run over an empty FBOARDS.DAT,
# divided by the count, is the time per DIR file. Two cases per size:
#   first   - into an empty destination (every call adds a file, so every
#             call rewrites the growing orb-dirs.zip);
#   again   - the same run once more, nothing changed (every call a no-op).
# Medians over the pairs, which alternate which tool goes first.
# Targets: kestrel at most 1.0 times Info-ZIP at every size; kestrel's time
# per DIR file at 1000 at most twice that at 10.
#
#   bench/dir_bench.sh [PAIRS]      (default 3)
# Settings: KESTREL_BUILD_DIR (default build/, a Release build),
# BENCH_DIR (default build/bench-dir), BENCH_SIZES ("10 100 1000").
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KESTREL_BUILD_DIR:-$root/build}
bin=$build/bin
work=${BENCH_DIR:-$root/build/bench-dir}
pairs=${1:-3}
sizes=${BENCH_SIZES:-10 100 1000}
for program in kestrel doscmd pkzip; do
  [ -x "$bin/$program" ] || { echo "$bin/$program is missing: run make first" >&2; exit 1; }
done
command -v zip >/dev/null || { echo "Info-ZIP zip is missing (apt-get install zip)" >&2; exit 1; }
mkdir -p "$work"

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.5f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.5f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# kestrel over BOARD into DEST: prints the seconds.
run_kestrel() {
  local board=$1 dest=$2 t0 t1 code
  t0=$EPOCHREALTIME
  set +e
  (cd "$board/BBS" &&
   KESTREL_DRIVES="C=$board;B=$dest" KESTREL_FAST=1 COMSPEC="$bin/doscmd" \
   PATH="$bin:$PATH" "$bin/kestrel" 'C:\BBS\GFILES' >/dev/null 2>&1)
  code=$?
  set -e
  t1=$EPOCHREALTIME
  [ "$code" -eq 0 ] || { echo "kestrel ended with exit code $code" >&2; exit 1; }
  elapsed "$t0" "$t1"
}
run_infozip() {
  local board=$1 dest=$2 t0 t1
  t0=$EPOCHREALTIME
  "$root/bench/dir_infozip.sh" "$board" "$dest" $3 >/dev/null 2>&1
  t1=$EPOCHREALTIME
  elapsed "$t0" "$t1"
}

# The fixed part of a run (banner, configuration, log, trailer): a run over
# an empty FBOARDS.DAT, the median of a few.
empty=$work/board-0
"$root/bench/dir_make_board.sh" "$empty" 0
base_k=$(for i in 1 2 3 4 5; do
  rm -rf "$work/b0"; mkdir -p "$work/b0"; run_kestrel "$empty" "$work/b0"; echo; done | median)
base_z=$(for i in 1 2 3 4 5; do
  rm -rf "$work/b0"; mkdir -p "$work/b0"; run_infozip "$empty" "$work/b0" bare; echo; done | median)
base_s=$(for i in 1 2 3 4 5; do
  rm -rf "$work/b0"; mkdir -p "$work/b0"; run_infozip "$empty" "$work/b0" sh; echo; done | median)
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
echo "Fixed part of a run, subtracted: kestrel $(ms "$base_k") ms," \
  "Info-ZIP script $(ms "$base_z") ms (bare), $(ms "$base_s") ms (sh -c)"
printf '%-6s %-6s %13s | %13s %6s | %13s %6s\n' "files" "case" "kestrel ms/f" \
  "bare ms/f" "ratio" "sh -c ms/f" "ratio"

declare -A per_file
for n in $sizes; do
  board=$work/board-$n
  "$root/bench/dir_make_board.sh" "$board" "$n"
  first="" again=""
  for ((i = 0; i < pairs; i++)); do
    kd=$work/kestrel-b zd=$work/infozip-b sd=$work/infozip-sh-b
    rm -rf "$kd" "$zd" "$sd"; mkdir -p "$kd" "$zd" "$sd"
    if [ $((i % 2)) -eq 0 ]; then
      k1=$(run_kestrel "$board" "$kd"); z1=$(run_infozip "$board" "$zd" bare)
      s1=$(run_infozip "$board" "$sd" sh)
      k2=$(run_kestrel "$board" "$kd"); z2=$(run_infozip "$board" "$zd" bare)
      s2=$(run_infozip "$board" "$sd" sh)
    else
      s1=$(run_infozip "$board" "$sd" sh); z1=$(run_infozip "$board" "$zd" bare)
      k1=$(run_kestrel "$board" "$kd")
      s2=$(run_infozip "$board" "$sd" sh); z2=$(run_infozip "$board" "$zd" bare)
      k2=$(run_kestrel "$board" "$kd")
    fi
    first+="$k1 $z1 $s1"$'\n'
    again+="$k2 $z2 $s2"$'\n'
  done
  members=$(unzip -Z1 "$work/kestrel-b/orb-dirs.zip" | wc -l)
  [ "$members" -eq "$n" ] || { echo "orb-dirs.zip holds $members files, not $n" >&2; exit 1; }
  unzip -tq "$work/kestrel-b/orb-dirs.zip" >/dev/null
  for c in first again; do
    results=${!c}
    results=${results%$'\n'}
    line=$(awk -v n="$n" -v bk="$base_k" -v bz="$base_z" -v bs="$base_s" \
      '{ k = ($1 - bk) / n * 1000; z = ($2 - bz) / n * 1000; s = ($3 - bs) / n * 1000
         printf "%.5f %.5f %.5f %.5f %.5f\n", k, z, k / z, s, k / s }' <<<"$results")
    col() { awk -v c="$1" '{ print $c }' <<<"$line" | median; }
    km=$(col 1)
    per_file[$c-$n]=$km
    printf '%-6s %-6s %13.3f | %13.3f %6.2f | %13.3f %6.2f\n' "$n" "$c" "$km" \
      "$(col 2)" "$(col 3)" "$(col 4)" "$(col 5)"
  done
done

set -- $sizes
small=$1
for large in $sizes; do :; done
for c in first again; do
  printf 'kestrel, %s: time per DIR file at %s / at %s = %.2f\n' "$c" "$large" "$small" \
    "$(awk -v a="${per_file[$c-$large]}" -v b="${per_file[$c-$small]}" 'BEGIN { print a / b }')"
done
