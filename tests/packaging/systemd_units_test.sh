#!/usr/bin/env bash
# The template units kestrel@.service and kestrel@.timer as the package
# unpacked them into ROOT (deb_package_test.sh): systemd-analyze verify on an
# instance of them, with the package's own manual pages for their
# Documentation= lines; the service's exposure as systemd-analyze security
# rates it, at most 4.0; and what neither can see: the service runs as the
# instance's user with that board's settings file, the programs it names are
# the packaged ones, and its command line, with the packaged example settings
# pointed at a copy of the sample board, makes a backup.
# Exit 77 (skipped) when systemd-analyze is missing or cannot run here, after
# every other check has run.
# Usage: systemd_units_test.sh SOURCE-DIR ROOT
set -uo pipefail

source_dir=$1
root=$(cd "$2" && pwd) || exit 1
units=$root/lib/systemd/system
service=$units/kestrel@.service
timer=$units/kestrel@.timer
example=$root/usr/share/doc/kestrel/examples/board.conf
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

[ -f "$service" ] && [ -f "$timer" ] || { echo "FAIL: no template units in $units" >&2; exit 1; }
for old in kestrel.service kestrel.timer; do
  [ -e "$units/$old" ] && fail "$old, the unit that ran as root, is still shipped"
done

if grep -q '^ExecStart=/usr/bin/env --chdir=\${KESTREL_BOARD_DIR} /usr/bin/kestrel \${KESTREL_DATA_DIR}$' "$service"; then :; else
  fail "kestrel@.service does not start kestrel through env --chdir"
fi
grep -qx 'Type=oneshot' "$service" || fail "kestrel@.service is not Type=oneshot"
grep -qx 'User=%i' "$service" || fail "kestrel@.service does not run as the instance's user"
grep -qx 'EnvironmentFile=/etc/kestrel/%i.conf' "$service" || fail "kestrel@.service does not read /etc/kestrel/%i.conf"
comspec=$(sed -n 's/^Environment=COMSPEC=//p' "$service")
[ -x "$root$comspec" ] && [ "$(basename "$comspec")" = doscmd ] || fail "COMSPEC=$comspec is not the packaged doscmd"
[ -x "$root/usr/bin/kestrel" ] || fail "the service's /usr/bin/kestrel is not in the package"
for setting in 'OnCalendar=\*-\*-\* 03:00' 'RandomizedDelaySec=30min' 'Persistent=true' 'WantedBy=timers.target'; do
  grep -qx "$setting" "$timer" || fail "kestrel@.timer has no $setting"
done

# Every value of the settings file is single-quoted: the file drops
# backslashes that are not quoted, and DOS paths are made of them.
[ -f "$example" ] || fail "the example settings file is not in the package"
while IFS= read -r line; do
  case $line in
    '#'*|'') ;;
    *=\'*\') ;;
    *) fail "board.conf: not single-quoted: $line" ;;
  esac
done < "$example"

# The service's command line, as systemd would run it with the example
# settings filled in and pointed at a copy of the sample board, backs up
# that board with the packaged programs alone.
board=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-units.XXXXXX")
trap 'rm -rf "$board"' EXIT
cp -R "$source_dir/examples/board" "$board/board"
mkdir "$board/backup"
settings() { sed -n "s/^$1='\\(.*\\)'\$/\\1/p" "$example"; }
drives=$(settings KESTREL_DRIVES)
board_dir=$(settings KESTREL_BOARD_DIR)
data_dir=$(settings KESTREL_DATA_DIR)
[ "$drives" = 'C=/srv/bbs;B=/var/backups/bbs' ] && [ "$board_dir" = /srv/bbs/BBS ] && [ "$data_dir" = 'C:\BBS\GFILES' ] ||
  fail "board.conf's settings are not the sample board's: $drives $board_dir $data_dir"
drives=${drives//\/srv\/bbs/$board/board}
drives=${drives//\/var\/backups\/bbs/$board/backup}
board_dir=${board_dir/\/srv\/bbs/$board/board}
exec_start=$(sed -n 's/^ExecStart=//p' "$service")
exec_start=${exec_start//'${KESTREL_BOARD_DIR}'/$board_dir}
exec_start=${exec_start//'${KESTREL_DATA_DIR}'/$data_dir}
exec_start=${exec_start// \/usr\/bin\// $root/usr/bin/}
read -r -a command <<<"$exec_start"
(umask 0077
 env -i PATH="$root/usr/bin:/usr/bin:/bin" COMSPEC="$root$comspec" KESTREL_FAST=1 \
     KESTREL_DRIVES="$drives" timeout 120 "${command[@]}" </dev/null >"$board/run.out" 2>&1)
code=$?
[ $code -eq 0 ] || fail "the service's command ended with $code: ${command[*]}"$'\n'"$(tail -5 "$board/run.out")"
for archive in BBSFILES.ZIP GFILES.ZIP ALT-TEXT.ZIP BBS-MSGS.ZIP BBSUTILS.ZIP orb-dirs.zip KESTR541.LOG; do
  [ -s "$board/backup/$archive" ] || fail "the service's run made no $archive"
done

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (package systemd); the units were not verified or rated"
  [ $failed -eq 0 ] || exit 1
  exit 77
fi
probe=$(timeout 60 systemd-analyze --version 2>&1) || {
  echo "SKIP: systemd-analyze cannot run here: $probe"
  [ $failed -eq 0 ] || exit 1
  exit 77
}
# An instance of the templates, as `systemctl enable --now kestrel@bbs.timer`
# makes one.
# After every night the run starts the copy to the board's restic repository,
# which runs only where that board has one set up.
offsite=$units/kestrel-offsite@.service
grep -qx 'ExecStopPost=+/usr/bin/systemctl --no-block start kestrel-offsite@%i.service' "$service" ||
  fail "kestrel@.service does not start kestrel-offsite@%i.service after the run"
grep -qx 'ConditionPathExists=/etc/kestrel/%i.offsite' "$offsite" ||
  fail "kestrel-offsite@.service does not wait for /etc/kestrel/%i.offsite"
grep -qx 'User=%i' "$offsite" || fail "kestrel-offsite@.service does not run as the instance's user"
if grep -q 'RESTIC_PASSWORD=' "$offsite"; then fail "kestrel-offsite@.service holds a password"; fi

# The weekly check of every entry: the run's settings and sandbox, never
# beside a run of its board.
check=$units/kestrel-verify@.service
grep -qx 'ExecStart=/usr/bin/env --chdir=${KESTREL_BOARD_DIR} /usr/bin/kestrel --verify all' "$check" ||
  fail "kestrel-verify@.service does not run kestrel --verify all in the board directory"
grep -qx 'Conflicts=kestrel@%i.service' "$check" || fail "kestrel-verify@.service may run beside a run"
grep -qx 'User=%i' "$check" || fail "kestrel-verify@.service does not run as the instance's user"

out=$(cd "$units" && MANPATH=$root/usr/share/man timeout 120 systemd-analyze verify ./kestrel@bbs.service ./kestrel@bbs.timer ./kestrel-offsite@bbs.service ./kestrel-verify@bbs.service ./kestrel-verify@bbs.timer 2>&1)
code=$?
[ $code -eq 0 ] || fail "systemd-analyze verify ended with $code"
[ -z "$out" ] || fail "systemd-analyze verify says: $out"

out=$(cd "$units" && timeout 120 systemd-analyze security --offline=yes ./kestrel@bbs.service 2>&1)
score=$(printf '%s\n' "$out" | sed -n 's/.*Overall exposure level for kestrel@bbs\.service: \([0-9.]*\) .*/\1/p')
if [ -z "$score" ]; then
  fail "systemd-analyze security gave no exposure level:"$'\n'"$(printf '%s\n' "$out" | tail -3)"
elif ! awk -v s="$score" 'BEGIN { exit !(s <= 4.0) }'; then
  fail "systemd-analyze security rates kestrel@.service $score, above 4.0:"$'\n'"$(printf '%s\n' "$out" | grep '✗')"
else
  echo "kestrel@.service: exposure $score"
fi

out=$(cd "$units" && timeout 120 systemd-analyze security --offline=yes ./kestrel-offsite@bbs.service 2>&1)
score=$(printf '%s\n' "$out" | sed -n 's/.*Overall exposure level for kestrel-offsite@bbs\.service: \([0-9.]*\) .*/\1/p')
if [ -z "$score" ]; then
  fail "systemd-analyze security gave no exposure level for kestrel-offsite@.service"
elif ! awk -v s="$score" 'BEGIN { exit !(s <= 4.5) }'; then
  fail "systemd-analyze security rates kestrel-offsite@.service $score, above 4.5"
else
  echo "kestrel-offsite@.service: exposure $score"
fi

[ $failed -eq 0 ] && echo "the units verify"
exit $failed
