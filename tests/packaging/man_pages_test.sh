#!/usr/bin/env bash
# The manual pages render without a single warning (tables included), and every exit code that
# a program's --help lists has its entry under EXIT STATUS of its page, so the
# two cannot drift apart unnoticed.
# Usage: man_pages_test.sh MAN-DIR BIN-DIR
set -uo pipefail

man_dir=$1
bin_dir=$2
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

pages=(kestrel.1 kestrel-config.1 doscmd.1 pkzip.1 Kestrel.Cfg.5)
for page in "${pages[@]}"; do
  file=$man_dir/$page
  [ -f "$file" ] || { fail "$page is missing"; continue; }
  out=$(groff -t -ww -man -z "$file" 2>&1)
  [ -z "$out" ] || fail "groff warns on $page: $out"
  if command -v man >/dev/null; then
    out=$(MANWIDTH=80 timeout 60 man --warnings -l "$file" 2>&1 >/dev/null)
    [ -z "$out" ] || fail "man warns on $page: $out"
  fi
  for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
    grep -q "^\.SH \"\{0,1\}$section" "$file" || fail "$page has no $section section"
  done
done

# The codes listed after "Exit codes:" in --help, each a ".B CODE" entry of a
# ".TP" list under EXIT STATUS.
for program in kestrel kestrel-config doscmd pkzip; do
  page=$man_dir/$program.1
  [ -f "$page" ] || continue
  help=$(timeout 10 "$bin_dir/$program" --help) || { fail "$program --help failed"; continue; }
  codes=$(printf '%s\n' "$help" | sed -n '/^Exit codes/,$p' | grep -oE '\b[0-9]+\b' | sort -un)
  [ -n "$codes" ] || fail "$program --help lists no exit codes"
  status=$(awk '/^\.SH "?EXIT STATUS/ { on = 1; next } /^\.SH / { on = 0 } on' "$page")
  [ -n "$status" ] || { fail "$program.1 has no EXIT STATUS section"; continue; }
  for code in $codes; do
    # grep -q stops at its first match: from a here-string, not a pipe,
    # whose writer it would kill (pipefail then fails the test).
    grep -qE "^\.BR? (.*[ \"])?$code([ \"]|\$)" <<<"$status" ||
      fail "$program --help lists exit code $code, $program.1 does not"
  done
done

[ $failed -eq 0 ] && echo "manual pages: all clean"
exit $failed
