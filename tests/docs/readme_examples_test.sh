#!/usr/bin/env bash
# Runs the README's examples that are marked as runnable, over a copy of the
# sample board, with the built programs, and fails on the first line that
# does not end with 0. An example is marked by a line
#     <!-- runnable -->          a shell example, run line by line
#     <!-- runnable: with and without KESTREL_DRIVES -->
#                                the same, each line run first with the
#                                drive map unset, then as it stands
#     <!-- runnable: settings -->
#                                a systemd settings file: each line is a
#                                comment or NAME='value' alone (systemd
#                                keeps a comment after a value in the value)
#     <!-- runnable: crontab --> a crontab: the command of each time line
#                                runs under /bin/sh in HOME with only the
#                                variables of its VAR=value lines, as cron
#                                runs it
# before its indented block. All examples run in one shell, in the order of
# the README, as a sysop would type them; only the board's and the programs'
# folders are moved into a temporary folder (/srv/bbs, /var/backups/bbs,
# /usr/local/bin), and `sudo -u bbs` is dropped: the test is the board user.
# KESTREL_KEEP_WORK=1 keeps the temporary folder, to look at a failure.
# Usage: readme_examples_test.sh README BIN-DIR SOURCE-DIR
set -uo pipefail

readme=$1
bin=$(cd "$2" && pwd) || exit 1
source_dir=$(cd "$3" && pwd) || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-readme.XXXXXX") || exit 1
[ -n "${KESTREL_KEEP_WORK:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/srv" "$work/var/backups/bbs" "$work/var/log" "$work/home" "$work/media"
cp -R "$source_dir/examples/board" "$work/srv/bbs"

# Each runnable line as "KIND LINE-NUMBER TEXT", KIND sh, both, cron or
# settings.
awk '
  /^ *<!-- runnable -->$/ { kind = "sh"; want = 1; next }
  /^ *<!-- runnable: with and without KESTREL_DRIVES -->$/ { kind = "both"; want = 1; next }
  /^ *<!-- runnable: crontab -->$/ { kind = "cron"; want = 1; next }
  /^ *<!-- runnable: settings -->$/ { kind = "settings"; want = 1; next }
  want && /^$/ { if (inblock) { want = 0; inblock = 0 } ; next }
  want && /^    / { inblock = 1; print kind, NR, substr($0, 5); next }
  want { want = 0; inblock = 0 }
' "$readme" >"$work/lines"
[ -s "$work/lines" ] || { echo "FAIL: $readme marks no example as runnable" >&2; exit 1; }

moved() {
  local text=$1
  text=${text//\/usr\/local\/bin/$bin}
  text=${text//\/usr\/bin\/doscmd/$bin/doscmd}
  text=${text//\/srv\/bbs/$work/srv/bbs}
  text=${text//\/var\/backups\/bbs/$work/var/backups/bbs}
  text=${text//\/media\//$work/media/}
  text=${text//\/var\/log\//$work/var/log/}
  text=${text//\/tmp\/restore/$work/restore}
  text=${text//sudo -u bbs /}
  printf '%s' "$text"
}

# One script, so that `cd` and `export` of one example hold for the next.
script=$work/examples.sh
{
  echo 'fail() { echo "FAIL: README line $1: $2: $3" >&2; exit 1; }'
  echo 'cron_env=(HOME="$HOME" LOGNAME="$(id -un)" SHELL=/bin/sh KESTREL_FAST=1)'
  while read -r kind number text; do
    line=$(moved "$text")
    quoted=$(printf '%q' "$text")
    case $kind in
      settings)
        if [[ ! $text =~ ^(#.*|[A-Za-z_][A-Za-z0-9_]*=\'[^\']*\')$ ]]; then
          printf 'fail %s "not a comment or NAME=\x27value\x27 alone" %q\n' "$number" "$text"
        fi ;;
      both)
        printf '%s\n' "echo \"\$ (no KESTREL_DRIVES) \"$quoted"
        printf '(unset KESTREL_DRIVES; %s\n) </dev/null; c=$?; [ $c -eq 0 ] || fail %s "ended with $c" %s\n' \
          "$line" "$number" "$(printf '%q' "$text (without KESTREL_DRIVES)")"
        printf '%s\n' "echo \"\$ \"$quoted"
        printf '{ %s\n} </dev/null; c=$?; [ $c -eq 0 ] || fail %s "ended with $c" %s\n' "$line" "$number" "$quoted" ;;
      sh)
        printf '%s\n' "echo \"\$ \"$quoted"
        printf '{ %s\n} </dev/null; c=$?; [ $c -eq 0 ] || fail %s "ended with $c" %s\n' "$line" "$number" "$quoted" ;;
      cron)
        if [[ $line =~ ^([A-Za-z_][A-Za-z0-9_]*)=(.*)$ ]]; then
          # cron takes the value as it stands, quotes and blanks included.
          printf 'cron_env+=(%q)\n' "${BASH_REMATCH[1]}=${BASH_REMATCH[2]}"
        elif read -r _ _ _ _ _ command <<<"$line" && [ -n "$command" ]; then
          printf '%s\n' "echo \"cron: \"$quoted"
          printf '(cd "$HOME" && env -i "${cron_env[@]}" /bin/sh -c %q) </dev/null; c=$?; [ $c -eq 0 ] || fail %s "ended with $c" %s\n' \
            "$command" "$number" "$quoted"
        fi ;;
    esac
  done <"$work/lines"
} >"$script"

env -i PATH="$bin:/usr/bin:/bin" HOME="$work/home" KESTREL_FAST=1 LANG=C.UTF-8 \
    TMPDIR="$work" timeout 240 bash "$script" >"$work/out" 2>&1
code=$?
if [ $code -ne 0 ]; then
  tail -25 "$work/out" >&2
  grep -q '^FAIL:' "$work/out" || echo "FAIL: the examples ended with $code" >&2
  exit 1
fi
echo "README: $(wc -l <"$work/lines") runnable example lines ran"
