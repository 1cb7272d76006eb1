#!/usr/bin/env bash
# deps.sh [run|test|package|asan]... — installs the Debian/Ubuntu packages a goal needs,
# skipping those already present: `run` what building and running the program needs, `test`
# that and what the tests need, `package` what building and checking the package needs, `asan`
# the checked build's compiler. As root it runs apt-get; otherwise it prints the one command to
# run and fails.
#
# The tests start a PostgreSQL server of their own from the server's programs. Debian's server
# package would also make a cluster and start it as a system service; it is installed here with
# the making of that cluster switched off for the one installation, so no database service runs
# that nobody asked for (a cluster already on the machine is left as it is).
set -euo pipefail
declare -A group
group[run]="
  build-essential cmake pkg-config
  qt6-base-dev qt6-qpa-plugins         # widgets and the window system plugins
  libsqlite3-dev libsodium-dev libxxhash-dev   # the table engine's store, its encryption and password keys, its page checksums
  libpq-dev                            # tables on a PostgreSQL server: the client library
  libcli11-dev scdoc                   # tabletool's command line; the manual pages' converter
  libutfcpp-dev                        # UTF-8 checks of text values, names and CSV text
"
group[test]="${group[run]}
  libqt6sql6-sqlite                    # the SQLite SQL driver, for the view comparison in the benchmarks
  postgresql                           # the server the tests start themselves (no system cluster: see above)
  sqlite3                              # tests: a protected table read with the sqlite3 shell; a benchmark yardstick
  libgtest-dev libgmock-dev libbenchmark-dev
  desktop-file-utils man-db            # checks of the desktop entry and the manual pages
  time                                 # the benchmarks: peak memory of a command
  xvfb xauth xdotool x11-utils xclip openbox wmctrl imagemagick python3   # end-to-end tests and screenshots under a virtual X server
  fonts-dejavu-core fonts-nanum        # fonts-nanum: Hangul, for the tests and screenshots in a Korean locale
  dbus at-spi2-core python3-gi gir1.2-atspi-2.0   # the grid read through AT-SPI, as a screen reader does
  clang-format                         # scripts/format.sh (make format): the layout .clang-format describes
"
group[package]="${group[run]}
  dpkg-dev lintian appstream           # make test-package: building the package, lintian, appstreamcli
"
group[asan]="clang libclang-rt-dev     # make test-asan and make fuzz: sanitizers and libFuzzer
"
[ $# -gt 0 ] || set -- test
packages=()
for goal in "$@"; do
  [ -n "${group[$goal]+x}" ] || { echo "deps.sh: no goal '$goal' (run, test, package, asan)" >&2; exit 2; }
  packages+=($(sed 's/#.*//' <<<"${group[$goal]}"))
done
missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# No main cluster for a server version installed now (postgresql-common reads this folder).
noCluster=/etc/postgresql-common/createcluster.d/zz-browse-deps-no-main-cluster.conf
madeFolder=
if [ ! -d "${noCluster%/*}" ]; then mkdir -p "${noCluster%/*}" && madeFolder=1; fi
echo "create_main_cluster = false" >"$noCluster"
cleanup() {
  rm -f "$noCluster"
  if [ -n "$madeFolder" ] && ! dpkg-query -S "${noCluster%/*}" >/dev/null 2>&1; then rmdir "${noCluster%/*}" 2>/dev/null || true; fi
}
trap cleanup EXIT
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
