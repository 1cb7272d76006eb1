#!/usr/bin/env bash
# format.sh [--check] [FILE...] — lays out the C++ sources (*.cpp, *.h the repository tracks, or
# the files given) as .clang-format says, in place. With --check nothing is changed: each file
# that would change is listed, with the number of its lines that would, and the status is 1
# when there is any. Uses clang-format-14 (or clang-format), which `scripts/deps.sh test`
# installs.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$formatter" ]; then
  echo "format.sh: clang-format is not installed (bash scripts/deps.sh test installs it)" >&2
  exit 2
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi
if [ $check -eq 0 ]; then
  "$formatter" --style=file -i "${files[@]}"
  exit 0
fi
differ=0
lines=0
for f in "${files[@]}"; do
  changed=$("$formatter" --style=file "$f" | diff "$f" - | grep -c '^<' || true)
  if [ "$changed" -gt 0 ]; then
    echo "$f: $changed lines"
    differ=$((differ + 1))
    lines=$((lines + changed))
  fi
done
if [ $differ -gt 0 ]; then
  echo "$differ of ${#files[@]} files differ from .clang-format ($lines lines)" >&2
  exit 1
fi
