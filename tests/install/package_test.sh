#!/usr/bin/env bash
# package_test.sh BUILD — `make test-package`: builds the Debian package, installs it with
# dpkg, uses the installed tabletool (demo, info, export) with a private data folder, removes
# the package and checks that none of its files is left. Needs root (skipped otherwise, status
# 77). Refuses to run (status 1) when a file the package would install is on the machine and
# no package owns it (a `make install PREFIX=/usr`, say): dpkg would replace it and the removal
# delete it. A browse package installed otherwise is left alone (skipped). The package is
# removed again however the test ends; a run killed outright leaves a marker in the build
# folder, and the next run removes what it installed. Runs under a machine-wide lock, so runs
# from several build folders never install over each other; its files are in a folder of its own.
set -euo pipefail
build=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: installing a package needs root"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/browse-package-test.XXXXXX")
marker=$build/package-test.installed
installed_by_us=0
is_installed() { dpkg-query -W -f='${Status}' browse 2>/dev/null | grep -q "ok installed"; }
known() { dpkg-query -W browse >/dev/null 2>&1; }  # installed, or removed but not purged
cleanup() {
  if [ "$installed_by_us" -eq 1 ]; then
    known && { dpkg --purge browse >/dev/null 2>&1 || echo "WARNING: could not remove the browse package" >&2; }
    known || rm -f "$marker"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/server_driver_check.sh"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) \
  || { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
deb=$(ls "$work"/out/browse_*.deb)
dpkg-deb -f "$deb" Depends | grep -q "libsqlite3" || fail "the package does not declare its library dependencies"
dpkg-deb -f "$deb" Depends | grep -q "libpq5" || fail "the package does not declare the server driver's client library"
dpkg-deb -f "$deb" Depends | grep -q "libsodium" || fail "the package does not declare the cryptography library it loads"

# lintian: no error and no warning (informational tags are listed, not failed on).
lintian_out=$(lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" 2>&1) \
  || { echo "$lintian_out" >&2; fail "lintian finds errors or warnings in the package"; }
grep "^I:" <<<"$lintian_out" || true   # shown, not failed on
# The software centres' entry, as packaged.
mkdir "$work/unpacked" && dpkg-deb -x "$deb" "$work/unpacked"
metainfo=$(ls "$work"/unpacked/usr/share/metainfo/*.metainfo.xml) || fail "the package has no AppStream metainfo"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate $metainfo"

# dpkg: retries while another dpkg or apt run holds the dpkg lock.
dpkg_retry() {
  for _ in $(seq 60); do
    if out=$(dpkg "$@" 2>&1); then return 0; fi
    grep -q "lock" <<<"$out" || { echo "$out" >&2; return 1; }
    sleep 2
  done
  echo "$out" >&2
  return 1
}

exec 9>/run/lock/browse-package-test.lock
flock 9
if known && [ -e "$marker" ]; then
  dpkg_retry --purge browse || fail "cannot remove the package an interrupted run left installed"
  rm -f "$marker"
fi
if is_installed; then
  echo "skipped: a browse package is installed on this machine already; left as it is"
  exit 77
fi
# Files of the package already on the machine that no package owns.
unowned=()
while read -r f; do
  { [ -e "$f" ] || [ -L "$f" ]; } && ! dpkg-query -S "$f" >/dev/null 2>&1 && unowned+=("$f")
done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./|/|')
if [ ${#unowned[@]} -gt 0 ]; then
  echo "REFUSED: installing the package would replace files no package owns (and removing it delete them):" >&2
  printf '  %s\n' "${unowned[@]}" >&2
  echo "Remove them first (they look like a 'make install PREFIX=/usr')." >&2
  exit 1
fi
installed_by_us=1
touch "$marker"
dpkg_retry -i "$deb" || fail "dpkg -i $deb"
mapfile -t files < <(dpkg -L browse | while read -r f; do [ -d "$f" ] || echo "$f"; done)
[ "${#files[@]}" -gt 0 ] || fail "dpkg lists no files for browse"

export XDG_DATA_HOME=$work/data
tool=/usr/bin/tabletool
[ "$(command -v tabletool)" = "$tool" ] || [ -x "$tool" ] || fail "$tool is not installed"
"$tool" demo 'C:\TEMP\DATA.DB' --rows 25 || fail "tabletool demo"
[ -f "$XDG_DATA_HOME/browse/drive_c/TEMP/DATA.DB" ] || fail "demo made no table under XDG_DATA_HOME"
info=$("$tool" info 'C:\TEMP\DATA.DB') || fail "tabletool info"
grep -q "^Records:   25$" <<<"$info" || fail "info: $info"
[ "$("$tool" export 'C:\TEMP\DATA.DB' | wc -l)" -eq 26 ] || fail "export does not give the header and 25 records"
# A password loads the cryptography library: the installed engine must find it.
printf 'secret\n' | "$tool" passwd 'C:\TEMP\DATA.DB' 2>/dev/null || fail "tabletool passwd"
info=$(printf 'secret\n' | "$tool" info 'C:\TEMP\DATA.DB' 2>/dev/null) || fail "info with the password"
grep -q "^Protected: yes$" <<<"$info" || fail "info with the password: $info"
man -w tabletool >/dev/null 2>&1 || fail "man finds no tabletool page"
[ -f /usr/share/bash-completion/completions/tabletool ] || fail "no bash completion for tabletool"
[ -f /usr/lib/browse/libtableengine.so ] || fail "the engine is not in the private library folder"
check_server_driver "$tool" "$work"

dpkg_retry -r browse || fail "dpkg -r browse"
is_installed && fail "browse is still installed"
for f in "${files[@]}"; do
  [ ! -e "$f" ] || fail "$f is left behind after dpkg -r"
done
# What remains is dpkg's record of the removed package (for its postrm script); purge it.
dpkg_retry --purge browse || fail "dpkg --purge browse"
! known || fail "dpkg still knows the browse package after purging it"
rm -f "$marker"
installed_by_us=0
echo "package ok: ${#files[@]} files installed, used and removed"
