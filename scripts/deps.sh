#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages the build, the tests and the benchmarks need,
# skipping those already present. As root it runs apt-get; otherwise it prints the
# one command to run and fails.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  qt6-base-dev libqt6sql6-sqlite       # widgets; the SQLite SQL driver is for the view comparison in the benchmarks
  libsqlite3-dev libsodium-dev libxxhash-dev   # the table engine's store, its encryption and password keys, its page checksums
  libutfcpp-dev                        # the engine's UTF-8 checks of text values and names
  libpq-dev postgresql                 # tables on a PostgreSQL server: the client library; the server the tests start themselves
  sqlite3                              # tests: a protected table read with the sqlite3 shell
  libcli11-dev scdoc                   # tabletool's command line; the manual pages' converter
  libgtest-dev libgmock-dev libbenchmark-dev
  desktop-file-utils man-db dpkg-dev   # checks of the desktop entry, the manual pages and the package
  clang libclang-rt-dev                # make test-asan and make fuzz: sanitizers and libFuzzer
  sqlite3 time                         # the benchmarks' yardsticks: the sqlite3 shell; peak memory of a command
  xvfb xauth xdotool x11-utils xclip openbox wmctrl imagemagick python3   # end-to-end tests and screenshots under a virtual X server
  fonts-dejavu-core fonts-nanum        # fonts-nanum: Hangul, for the tests and screenshots in a Korean locale
  dbus at-spi2-core python3-gi gir1.2-atspi-2.0   # the grid read through AT-SPI, as a screen reader does
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
