#!/usr/bin/env bash
# leaves_system_alone.sh BUILD COMMAND... — runs COMMAND (the test suite) and fails when it
# changed any file the package would put on the machine: each file `cmake --install` lays out,
# under /usr as the package has it, is listed with its size, time and inode (or as absent)
# before and after, along with what dpkg knows of a browse package. Tests write only in the
# build tree and their own temporary folders, as root or not; this is where a test that
# installed something would show. COMMAND's own status is passed on when nothing changed.
set -uo pipefail
build=$1
shift
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "leaves_system_alone: cmake --install failed" >&2; exit 1; }
mapfile -t paths < <(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\.|/usr|' | sort)
listing() {
  dpkg-query -W -f='browse package: ${Status} ${Version}\n' browse 2>/dev/null || echo "browse package: unknown"
  for p in "${paths[@]}"; do
    if [ -e "$p" ] || [ -L "$p" ]; then stat -c '%n %F %s %Y %i' "$p"; else echo "$p absent"; fi
  done
}
before=$(listing)
"$@"
status=$?
after=$(listing)
if [ "$before" != "$after" ]; then
  echo "FAIL: the tests changed files outside the build tree (the package's paths):" >&2
  diff <(echo "$before") <(echo "$after") >&2
  exit 1
fi
echo "The tests left the ${#paths[@]} paths the package owns as they were."
exit "$status"
