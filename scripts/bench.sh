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
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target tabletool engine_bench load_bench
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

# --- The engine on a PostgreSQL server (started by the benchmark, its cluster kept in
# <build>/bench-data/server-cluster with the demo tables copied into it once) beside plain SQL
# on the same server and tables, with the round trips each operation costs. ---
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target server_bench
server_tables=()
for n in $sizes; do server_tables+=("$n=$(demo_table "$n")"); done
echo "Server benchmark..." >&2
{
  echo "Table engine on a PostgreSQL server over loopback TCP, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
  "$build/bin/server_bench" "$data/server-cluster" "$tool" "${server_tables[@]}"
} | tee "$build/bench-server.txt"

# --- Page formats: one table without page checks (the format before them), checksummed (the
# default) and encrypted, measured side by side at the largest size. The plain copy is made
# once from the demo table with plain SQL; the checksummed and encrypted copies from it by the
# engine's page-by-page rewrites (check --rewrite, passwd), so that all three have the same
# pages in the same places and differ only in their format. All are cached beside the demo
# table, which itself is left as it is. ---
formats_n=${sizes##* }
demo=$(demo_table "$formats_n")
plain="$data/demo_${formats_n}_plain.DB"
if [ ! -e "$plain" ]; then
  echo "Making a copy of the demo table without page checks (once)..." >&2
  part="$plain.part"
  rm -f "$part" "$part-wal" "$part-shm" "$part-journal"
  # Plain SQLite reads a checksummed table (it ignores the reserved bytes) and writes a table
  # without them; the description then says nothing of page checks.
  sqlite3 "$demo" "SELECT sql || ';' FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'" | sqlite3 "$part"
  {
    echo "ATTACH '$demo' AS src; BEGIN;"
    for t in $(sqlite3 "$demo" "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"); do
      echo "INSERT INTO main.\"$t\" SELECT * FROM src.\"$t\";"
    done
    echo "INSERT INTO main.sqlite_sequence SELECT * FROM src.sqlite_sequence;"
    echo "DELETE FROM te_meta WHERE name = 'pages'; COMMIT;"
  } | sqlite3 "$part"
  sqlite3 "$demo" "SELECT sql || ';' FROM sqlite_schema WHERE type = 'index' AND sql NOT NULL" | sqlite3 "$part"
  mv "$part" "$plain"
fi
# Makes table $1 once: a copy of $2 that the command in the further arguments rewrites in place
# (given the copy's path last); a run cut short leaves only a .part file, remade next time.
copy_rewritten_once() {
  local to=$1 from=$2 part="$1.part"
  shift 2
  [ -e "$to" ] && return
  echo "Making $(basename "$to") from $(basename "$from") (once)..." >&2
  rm -f "$part" "$part-wal" "$part-shm" "$part.lck"
  cp "$from" "$part"
  "$@" "$part"
  mv "$part" "$to"
  rm -f "$part-wal" "$part-shm" "$part.lck"
}
add_checksums() { "$tool" check "$1" --rewrite >/dev/null; }
set_password() { printf 'bench password\n' | "$tool" passwd "$1" >&2; }
checked="$data/demo_${formats_n}_checked.DB"
copy_rewritten_once "$checked" "$plain" add_checksums
encrypted="$data/demo_${formats_n}_encrypted.DB"
copy_rewritten_once "$encrypted" "$checked" set_password
echo "Engine benchmark on the page formats, $formats_n records..." >&2
for format in plain checked encrypted; do
  eval "table=\$$format"
  BENCH_PASSWORD='bench password' "$build/bin/engine_bench" engine "$table" > "$results/engine_${format}_$formats_n.txt"
done
"$build/bin/engine_bench" formats "$results" "$formats_n" | tee "$build/bench-formats.txt"

# --- Further benchmarks: add a section here that uses demo_table N. ---

# --- Writing: one-record set, import and demo builds, each beside the sqlite3 shell doing the
# same (on the largest and the second-largest demo table). ---
set -- $sizes
write_large=${!#}
write_mid=${1}
[ $# -ge 2 ] && write_mid=$(echo "$sizes" | awk '{ print $(NF - 1) }')
bash bench/write_bench.sh "$build" "$(demo_table "$write_large")" "$(demo_table "$write_mid")"
# The same bulk writes to a PostgreSQL server (import of the mid-size table's CSV, copy of the
# table), beside psql's \copy of the same CSV.
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target pg_test_server
bash bench/server_write_bench.sh "$build" "$(demo_table "$write_mid")"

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
# The same grid on the server benchmark's kept copies beside the grid on the local files, at
# each size, over loopback and through a relay that makes the round trip 50 ms (a server
# across a city), with the round trips each step costs.
echo "Grid benchmark on a server..." >&2
QT_QPA_PLATFORM=offscreen "$build/bin/grid_bench" server "$data/server-cluster" "$tool" "${server_tables[@]}" \
  | tee "$build/bench-grid-server.txt"

# --- Many clients at once: 32 processes posting to one table for 30 s, half of them on the
# same 100 records, on a file and on a PostgreSQL server on loopback (started by the program
# itself): posts per second, and whether any update was lost. A failure is printed, not fatal
# to the other benchmarks. ---
for where in file server; do
  args=(--clients 32 --seconds 30 --hot 100)
  [ "$where" = server ] && args+=(--server)
  echo "Load, 32 clients on a $where..." >&2
  "$build/bin/load_bench" "${args[@]}" | tee "$build/bench-load-$where.txt" ||
    echo "load_bench on a $where: FAILED (lost updates, unclear refusals or a damaged table; see above)" >&2
done
