#!/usr/bin/env bash
# Benchmarks (make bench): builds the benchmark programs, makes the demo tables once, runs
# each benchmark for each table size in a process of its own (so peak memory is per size),
# prints the results and writes them to <build>/bench-*.txt.
#
# The demo tables are cached as <build>/bench-data/demo_<N>.DB (N records, made by
# `tabletool demo`); other benchmarks reuse them through demo_table N. BENCH_SIZES overrides
# the sizes, e.g. BENCH_SIZES="10000 1000000" for a quicker run.
set -euo pipefail
build=${1:-build}
sizes=${BENCH_SIZES:-"10000 1000000 10000000"}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target tabletool engine_bench
data="$(cd "$build" && pwd)/bench-data"
mkdir -p "$data"
tool="$build/bin/tabletool"

# Prints the path of the demo table with $1 records, making it first when it is missing or
# incomplete (an interrupted fill).
demo_table() {
  local n=$1 path="$data/demo_$1.DB"
  if [ -e "$path" ] && ! "$tool" info "$path" --json 2>/dev/null | grep -q "\"records\": $n,"; then
    rm -f "$path" "$path-wal" "$path-shm" "$path.lck"
  fi
  if [ ! -e "$path" ]; then
    echo "Making the demo table with $n records (once; kept in $data)..." >&2
    local start=$SECONDS
    "$tool" demo "$path" --rows "$n" >&2
    echo "  done in $((SECONDS - start)) s" >&2
  fi
  echo "$path"
}

# --- Table engine: the engine beside plain SQLite queries on the same tables. ---
results="$build/bench-results"
mkdir -p "$results"
for n in $sizes; do
  table=$(demo_table "$n")
  echo "Engine benchmark, $n records..." >&2
  "$build/bin/engine_bench" engine "$table" > "$results/engine_$n.txt"
  "$build/bin/engine_bench" naive "$table" > "$results/naive_$n.txt"
done
{
  echo "Table engine, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores"
  "$build/bin/engine_bench" report "$results" $sizes
} | tee "$build/bench-engine.txt"

# --- Further benchmarks: add a section here that uses demo_table N. ---

# --- Writing: one-record set, import and demo builds, each beside the sqlite3 shell doing the
# same (on the largest and the second-largest demo table). ---
set -- $sizes
write_large=${!#}
write_mid=${1}
[ $# -ge 2 ] && write_mid=$(echo "$sizes" | awk '{ print $(NF - 1) }')
bash bench/write_bench.sh "$build" "$(demo_table "$write_large")" "$(demo_table "$write_mid")"

# --- Dataset layer: TTable with a grid-sized window of 30 rows, on the same tables. ---
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target dataset_bench
dataset_tables=()
for n in $sizes; do dataset_tables+=("$(demo_table "$n")"); done
bash bench/dataset_bench.sh "$build" "${dataset_tables[@]}"

# --- Data grid: the grid beside a QTableView over QSqlTableModel, 10 thousand and 10 million
# records, each case in a process of its own (peak memory per case), offscreen. ---
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target grid_bench
echo "Grid benchmark..." >&2
QT_QPA_PLATFORM=offscreen "$build/bin/grid_bench" "$(demo_table 10000)" "$(demo_table 10000000)" \
  | tee "$build/bench-grid.txt"
