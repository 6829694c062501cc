#!/usr/bin/env bash
# Builds the Debian package as `make deb` does, into WORK-DIR, checks it with
# lintian (no errors), unpacks it with dpkg -x into WORK-DIR/root and runs
# the programs and a manual page from there. The units test uses that root.
# Usage: deb_package_test.sh SOURCE-DIR WORK-DIR
set -uo pipefail

source_dir=$1
work=$2
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

rm -rf "$work"
mkdir -p "$work"

deb=$(timeout 900 "$source_dir/scripts/build-deb" "$work") || { echo "FAIL: the package did not build" >&2; exit 1; }
[ -f "$deb" ] || { echo "FAIL: build-deb named $deb, which is not there" >&2; exit 1; }
echo "built $deb"

[ "$(dpkg-deb -f "$deb" Package)" = kestrel ] || fail "the package is not named kestrel"

# Lintian's errors (an override is allowed only with its reason beside it,
# in debian/kestrel.lintian-overrides).
lint=$(timeout 300 lintian "$deb" 2>&1)
errors=$(printf '%s\n' "$lint" | grep '^E:')
[ -z "$errors" ] || fail "lintian reports errors:"$'\n'"$errors"
while IFS= read -r line; do
  case $line in
    '#'*|'') comment=yes ;;
    *) [ "${comment:-}" = yes ] || fail "lintian override without its reason above it: $line"
       comment= ;;
  esac
done < <(cat "$source_dir/debian/"*lintian-overrides 2>/dev/null; echo)

root=$work/root
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x failed" >&2; exit 1; }

for path in usr/bin/kestrel usr/bin/kestrel-config usr/bin/doscmd usr/bin/pkzip; do
  [ -x "$root/$path" ] || fail "$path is not in the package"
done
# One image under two names: doscmd runs pkzip without loading it again only
# when the pkzip it finds is its own file.
[ "$root/usr/bin/pkzip" -ef "$root/usr/bin/doscmd" ] || fail "usr/bin/pkzip is not the doscmd image"
for path in usr/share/man/man1/kestrel.1.gz usr/share/man/man1/kestrel-config.1.gz \
            usr/share/man/man1/doscmd.1.gz usr/share/man/man1/pkzip.1.gz \
            usr/share/man/man5/Kestrel.Cfg.5.gz usr/share/doc/kestrel/README.md.gz \
            usr/share/doc/kestrel/copyright usr/share/doc/kestrel/examples/board.conf \
            lib/systemd/system/kestrel@.service lib/systemd/system/kestrel@.timer \
            lib/systemd/system/kestrel-offsite@.service \
            lib/systemd/system/kestrel-verify@.service lib/systemd/system/kestrel-verify@.timer; do
  [ -f "$root/$path" ] || fail "$path is not in the package"
done

# Installed, not enabled: the maintainer scripts of a first install run
# against stand-ins for the systemd helpers (a fresh system: no unit was
# installed before, so was-enabled answers yes as on a real one), and none
# of them enables or starts a unit.
control=$work/control
dpkg-deb -e "$deb" "$control"
fake=$work/fake-bin
mkdir -p "$fake"
for helper in deb-systemd-helper deb-systemd-invoke systemctl; do
  cat >"$fake/$helper" <<HELPER
#!/bin/sh
echo "$helper \$*" >>"$work/helpers.log"
case "\$*" in *debian-installed*) exit 1 ;; esac
exit 0
HELPER
  chmod +x "$fake/$helper"
done
: >"$work/helpers.log"
for script in preinst postinst; do
  [ -f "$control/$script" ] || continue
  PATH=$fake:$PATH DPKG_MAINTSCRIPT_PACKAGE=kestrel timeout 30 sh "$control/$script" \
    "$([ $script = preinst ] && echo install || echo configure)" >/dev/null 2>&1 ||
    fail "$script failed against the stand-in helpers"
done
if grep -E ' (enable|start|restart)( |$)' "$work/helpers.log" >&2; then
  fail "a first install enables or starts a unit"
fi

# An upgrade over a system where the old root unit's timer is enabled says
# that no nightly backup runs until the template's timer is.
old_root=$work/old-root
mkdir -p "$old_root/etc/systemd/system/timers.target.wants"
ln -s /lib/systemd/system/kestrel.timer "$old_root/etc/systemd/system/timers.target.wants/kestrel.timer"
out=$(PATH=$fake:$PATH DPKG_ROOT=$old_root DPKG_MAINTSCRIPT_PACKAGE=kestrel timeout 30 \
      sh "$control/postinst" configure 5.43 2>&1 >/dev/null) || fail "postinst failed on an upgrade"
case $out in
  *"kestrel.timer, which is enabled, is no longer shipped"*"kestrel@USER.timer"*) ;;
  *) fail "an upgrade with kestrel.timer enabled does not say that it no longer runs: $out" ;;
esac

for program in kestrel kestrel-config doscmd pkzip; do
  out=$(timeout 10 "$root/usr/bin/$program" --version </dev/null 2>&1)
  [ "$out" = "$program 5.43" ] || fail "$program --version from the package says: $out"
done

page=$(MANWIDTH=80 timeout 60 man --warnings -l "$root/usr/share/man/man1/kestrel.1.gz" 2>"$work/man.err")
[ -s "$work/man.err" ] && fail "man warns on the packaged kestrel(1): $(cat "$work/man.err")"
printf '%s\n' "$page" | grep -q '^EXIT STATUS' || fail "the packaged kestrel(1) does not render its EXIT STATUS"

[ $failed -eq 0 ] && echo "the package is complete and its programs run"
exit $failed
