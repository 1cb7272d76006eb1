#!/usr/bin/env bash
# under_xvfb.sh COMMAND... — runs a widget test on a virtual X display of its own (a free
# display number chosen by Xvfb), for what the offscreen platform lacks, such as the
# selection clipboard. Ends the display when the command ends.
set -euo pipefail
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
read -r -t 20 number <&"$fd" || { echo "Xvfb did not start" >&2; exit 1; }
DISPLAY=":$number" QT_QPA_PLATFORM=xcb "$@"
