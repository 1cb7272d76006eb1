#!/usr/bin/env bash
# Runs the dataset layer's benchmark on the given demo tables (host paths, as scripts/bench.sh
# makes them: .../demo_<N>.DB), one process per table, and prints the figures side by side;
# also writes them to BUILD/bench-datasets.txt.
# Usage: bench/dataset_bench.sh BUILD TABLE...
set -euo pipefail
build=$1
shift
out=$(mktemp)
trap 'rm -f "$out"' EXIT
labels=()
for table in "$@"; do
  label=$(basename "$table" .DB)
  label=${label#demo_}
  labels+=("$label")
  echo "Dataset benchmark, $label records..." >&2
  "$build/bin/dataset_bench" "$label" "$(dirname "$table")" "$(basename "$table")" >>"$out"
done
{
  echo "Dataset layer through TTable with a 30-row window, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "(microseconds; median of repeated runs; next/prior/recNo/recordCount per call; memory in KiB)"
  awk -F'\t' -v labels="${labels[*]}" '
    BEGIN { n = split(labels, cols, " ") }
    { if (!($2 in seen)) { seen[$2] = 1; order[++rows] = $2 } v[$2, $1] = $3 }
    END {
      printf "%-26s", "figure"; for (c = 1; c <= n; c++) printf " %12s", cols[c]; printf "\n"
      for (r = 1; r <= rows; r++) {
        printf "%-26s", order[r]; for (c = 1; c <= n; c++) printf " %12s", v[order[r], cols[c]]; printf "\n"
      }
    }' "$out"
} | tee "$build/bench-datasets.txt"
