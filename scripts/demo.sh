#!/usr/bin/env bash
# Creates the demo table where "C:\TEMP\DATA.DB" maps on this host, unless one is already there.
# An existing table is never overwritten (tabletool demo refuses to, too).
set -euo pipefail
build=${1:-build}
tool="$build/bin/tabletool"
path=$("$tool" locate 'C:\TEMP\DATA.DB')
if [ -e "$path" ]; then
  exit 0
fi
echo "Creating the demo table C:\\TEMP\\DATA.DB at $path"
"$tool" demo 'C:\TEMP\DATA.DB' --rows 1000
"$tool" info 'C:\TEMP\DATA.DB'
