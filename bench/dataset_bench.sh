#!/usr/bin/env bash
# Runs the dataset layer's benchmark on demo tables of 10 thousand, 1 million and 10 million
# records (made once with tabletool and kept under BUILD/bench-data), one process per size,
# and prints the figures side by side; also writes them to BUILD/bench-datasets.txt.
# Usage: bench/dataset_bench.sh [BUILD]
set -euo pipefail
build=${1:-build}
export XDG_DATA_HOME="$(cd "$build" && pwd)/bench-data"
mkdir -p "$XDG_DATA_HOME"
tool="$build/bin/tabletool"
bench="$build/bin/dataset_bench"
sizes=(10K:10000 1M:1000000 10M:10000000)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for entry in "${sizes[@]}"; do
  label=${entry%%:*}
  rows=${entry##*:}
  table="T$label.DB"
  if [ ! -e "$("$tool" locate "C:\\BENCH\\$table")" ]; then
    echo "Creating the $label-record demo table (once)..." >&2
    "$tool" demo "C:\\BENCH\\$table" --rows "$rows" >&2
  fi
  "$bench" "$label" 'C:\BENCH' "$table" >>"$out"
done
{
  echo "Dataset layer through TTable, a 30-row window (microseconds; memory in KiB)"
  awk -F'\t' '
    { if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 } v[$2, $1] = $3; labels[$1] = 1 }
    END {
      printf "%-26s %12s %12s %12s\n", "figure", "10K", "1M", "10M"
      for (i = 1; i <= n; i++) printf "%-26s %12s %12s %12s\n", order[i], v[order[i], "10K"], v[order[i], "1M"], v[order[i], "10M"]
    }' "$out"
} | tee "$build/bench-datasets.txt"
