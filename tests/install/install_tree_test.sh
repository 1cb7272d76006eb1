#!/usr/bin/env bash
# install_tree_test.sh BUILD — installs into a temporary prefix and checks what a desktop and
# `man` rely on: a valid desktop entry whose program and icon exist, the icon at every theme
# size plus a scalable one, and manual pages that format without warnings, have a NAME line
# and describe every tabletool command; and the engine finding its server driver.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null

# The engine loads its server driver from its own folder in the installed tree.
source "$(dirname "$0")/server_driver_check.sh"
check_server_driver "$prefix/bin/tabletool" "$prefix"

entry=$prefix/share/applications/browse.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$exec_line" = browse ] || fail "Exec should start the program without arguments, is '$exec_line'"
[ -x "$prefix/bin/$exec_line" ] || fail "Exec=$exec_line is not installed in bin/"
icon=$(sed -n 's/^Icon=//p' "$entry")
for size in 16 22 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  dims=$(python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read(24)
print("%d x %d" % struct.unpack(">II", d[16:24]) if d[:8] == b"\x89PNG\r\n\x1a\n" else "")' "$png" 2>/dev/null || true)
  [ "$dims" = "$size x $size" ] || fail "$png should be a ${size}x${size} PNG, is '$dims'"
done
svg=$prefix/share/icons/hicolor/scalable/apps/$icon.svg
python3 -c 'import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); sys.exit(r.tag != "{http://www.w3.org/2000/svg}svg" or r.get("viewBox") is None)' "$svg" \
  || fail "$svg is not an SVG image with a viewBox"

for page in browse tabletool; do
  file=$prefix/share/man/man1/$page.1.gz
  [ -f "$file" ] || { fail "$file is not installed"; continue; }
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings $page: $warnings"
  lexgrog "$file" | grep -q "\"$page - " || fail "lexgrog finds no NAME line in $file"
done

# Every command tabletool offers has its entry in the manual page, and the other way round.
offered=$("$prefix/bin/tabletool" --help | awk '/^Subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1}' | sort)
[ -n "$offered" ] || fail "tabletool --help lists no commands"
documented=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/tabletool.1.gz" 2>/dev/null \
  | awk '/^COMMANDS/ {on = 1; next} /^[A-Z]/ {on = 0} on && /^       [a-z]+ / {print $1}' | sort)
[ "$offered" = "$documented" ] || fail "commands in --help ($(echo $offered)) and in tabletool(1) ($(echo $documented)) differ"

# The engine and its driver in the private library folder, found through the programs' run path.
for lib in libtableengine.so libtableengine_pgsql.so; do
  [ -f "$prefix/lib/browse/$lib" ] || fail "$lib is not in lib/browse"
  [ ! -e "$prefix/lib/$lib" ] || fail "$lib is in the public lib/"
done
for program in browse tabletool; do
  runpath=$(readelf -d "$prefix/bin/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = '$ORIGIN/../lib/browse' ] || fail "$program's run path is '$runpath'"
done

# The software centres' entry is valid (no network: the addresses are not fetched).
metainfo=$(ls "$prefix"/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net --pedantic "$metainfo" >/dev/null || fail "appstreamcli validate $metainfo"
grep -q '<launchable type="desktop-id">browse.desktop</launchable>' "$metainfo" || fail "the metainfo names no desktop entry"

# Bash completion, generated from the table that parses the command line: it offers every
# command --help lists, each command's options, and files for a file option.
completion=$prefix/share/bash-completion/completions/tabletool
complete_line() {  # complete_line WORD... : what completing the last word offers
  bash -c 'source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tabletool; printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$@"
}
[ "$(complete_line tabletool '' | grep -v '^--' | sort)" = "$offered" ] || fail "completion of commands: $(complete_line tabletool '' | tr '\n' ' ')"
[ "$(complete_line tabletool import x --d)" = "--delimiter
--dry-run" ] || fail "completion of import --d: $(complete_line tabletool import x --d | tr '\n' ' ')"
(cd "$prefix/share/metainfo" && [ "$(complete_line tabletool import x --csv "${metainfo##*/}")" = "${metainfo##*/}" ]) || fail "completion of --csv FILE"
[ -z "$(complete_line tabletool demo x --rows '')" ] || fail "completion offers files for --rows"

[ "$failures" -eq 0 ] && echo "install tree ok"
exit $((failures > 0))
