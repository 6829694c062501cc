#!/usr/bin/env bash
# systemd-analyze verify on kestrel.service and kestrel.timer as the package
# unpacked them into ROOT (deb_package_test.sh), with the package's own manual
# pages for their Documentation= lines, plus what verify cannot see: the
# programs the service names are the packaged ones, and its command line
# makes a backup.
# Exit 77 (skipped) when systemd-analyze is missing or cannot run here.
# Usage: systemd_units_test.sh SOURCE-DIR ROOT
set -uo pipefail

source_dir=$1
root=$(cd "$2" && pwd) || exit 1
units=$root/lib/systemd/system
service=$units/kestrel.service
timer=$units/kestrel.timer
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

[ -f "$service" ] && [ -f "$timer" ] || { echo "FAIL: no units in $units" >&2; exit 1; }

if grep -q '^ExecStart=/usr/bin/env --chdir=\${KESTREL_BOARD_DIR} /usr/bin/kestrel \${KESTREL_DATA_DIR}$' "$service"; then :; else
  fail "kestrel.service does not start kestrel through env --chdir"
fi
grep -qx 'Type=oneshot' "$service" || fail "kestrel.service is not Type=oneshot"
grep -qx 'EnvironmentFile=/etc/default/kestrel' "$service" || fail "kestrel.service does not read /etc/default/kestrel"
comspec=$(sed -n 's/^Environment=COMSPEC=//p' "$service")
[ -x "$root$comspec" ] && [ "$(basename "$comspec")" = doscmd ] || fail "COMSPEC=$comspec is not the packaged doscmd"
[ -x "$root/usr/bin/kestrel" ] || fail "the service's /usr/bin/kestrel is not in the package"
grep -qx 'Persistent=true' "$timer" || fail "kestrel.timer is not Persistent=true"
grep -qx 'OnCalendar=daily' "$timer" || fail "kestrel.timer is not daily"

# Every value of the settings file is single-quoted: the file drops
# backslashes that are not quoted, and DOS paths are made of them.
while IFS= read -r line; do
  case $line in
    '#'*|'') ;;
    *=\'*\') ;;
    *) fail "/etc/default/kestrel: not single-quoted: $line" ;;
  esac
done < "$root/etc/default/kestrel"

# The service's command line, as systemd would run it with the settings
# filled in, backs up the sample board with the packaged programs alone.
board=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-units.XXXXXX")
trap 'rm -rf "$board"' EXIT
cp -R "$source_dir/examples/board" "$board/board"
mkdir "$board/backup"
exec_start=$(sed -n 's/^ExecStart=//p' "$service")
exec_start=${exec_start//'${KESTREL_BOARD_DIR}'/$board/board/BBS}
exec_start=${exec_start//'${KESTREL_DATA_DIR}'/'C:\BBS\GFILES'}
exec_start=${exec_start// \/usr\/bin\// $root/usr/bin/}
read -r -a command <<<"$exec_start"
env -i PATH="$root/usr/bin:/usr/bin:/bin" COMSPEC="$root$comspec" KESTREL_FAST=1 \
    KESTREL_DRIVES="C=$board/board;B=$board/backup" \
    timeout 120 "${command[@]}" </dev/null >"$board/run.out" 2>&1
code=$?
[ $code -eq 0 ] || fail "the service's command ended with $code: ${command[*]}"$'\n'"$(tail -5 "$board/run.out")"
for archive in BBSFILES.ZIP GFILES.ZIP ALT-TEXT.ZIP BBS-MSGS.ZIP BBSUTILS.ZIP orb-dirs.zip KESTR541.LOG; do
  [ -s "$board/backup/$archive" ] || fail "the service's run made no $archive"
done

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (package systemd); the units were not verified"
  exit 77
fi
probe=$(timeout 60 systemd-analyze --version 2>&1) || {
  echo "SKIP: systemd-analyze cannot run here: $probe"
  exit 77
}
out=$(cd "$units" && MANPATH=$root/usr/share/man timeout 120 systemd-analyze verify ./kestrel.service ./kestrel.timer 2>&1)
code=$?
[ $code -eq 0 ] || fail "systemd-analyze verify ended with $code"
[ -z "$out" ] || fail "systemd-analyze verify says: $out"

[ $failed -eq 0 ] && echo "the units verify"
exit $failed
