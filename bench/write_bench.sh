#!/usr/bin/env bash
# Writing, each figure beside a yardstick from the same run (medians where repeated):
#   - `tabletool set` of one record of the large table, beside the sqlite3 shell doing the
#     same one-row update in its own process;
#   - `tabletool import` of the mid-size table's records as CSV (into a new table, and into
#     an existing empty one), beside the sqlite3 shell's .import into a WAL table with the
#     same unique index; time and peak memory; also the peak memory of importing the large
#     table's CSV (BENCH_IMPORT_LARGE=0 skips it);
#   - `tabletool demo` of as many records as the large table, beside copying the large
#     table's rows into the same layout (an empty demo table) with one INSERT ... SELECT.
# Usage: bench/write_bench.sh BUILD LARGE_TABLE MID_TABLE (demo tables as scripts/bench.sh
# makes them). Prints the figures and writes them to BUILD/bench-write.txt.
set -euo pipefail
build=$1 large=$2 mid=$3
tool="$build/bin/tabletool"
work="$(cd "$build" && pwd)/bench-data/write"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
records() { "$tool" info "$1" --json | sed -n 's/.*"records": \([0-9]*\),.*/\1/p'; }
now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# "seconds peak-KiB" of a command, its output discarded.
measure() { /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1; cat "$work/time"; }
remove_table() { rm -f "$1" "$1-wal" "$1-shm" "$1.lck"; }
out="$work/report"
large_n=$(records "$large")
mid_n=$(records "$mid")

# --- One-record set on the large table. ---
echo "Write benchmark: set..." >&2
tool_ms=() shell_ms=()
for i in $(seq 1 11); do
  id=$((large_n / 2 + i))
  t=$(now); "$tool" set "$large" "$id" "City=Set $i" >/dev/null; tool_ms+=($(( ($(now) - t) / 1000 )))
  t=$(now); sqlite3 "$large" "PRAGMA synchronous = FULL; UPDATE data SET City = 'Shell $i', _ver = _ver + 1 WHERE Id = $id;" >/dev/null
  shell_ms+=($(( ($(now) - t) / 1000 )))
done
set_tool=$(printf '%s\n' "${tool_ms[@]}" | median)
set_shell=$(printf '%s\n' "${shell_ms[@]}" | median)

# --- Import of the mid-size table's records. ---
echo "Write benchmark: import of $mid_n records..." >&2
csv="$work/mid.csv"
"$tool" export "$mid" >"$csv"
csv_mib=$(( $(stat -c %s "$csv") / 1048576 ))
schema="$work/import.schema"
cat >"$schema" <<'SCHEMA'
Id long key
Name alpha(40) required
City alpha(30)
Balance money
Rating number
Visits short
Points long
Active logical
Born date
CallTime time
Joined timestamp
Discount bcd(2)
Code bytes(4)
Notes memo
Styled fmtmemo
Photo graphic
Attachment blob
Object ole
SCHEMA
read -r new_s new_kib < <(measure "$tool" import "$work/new.DB" --csv "$csv" --schema "$schema")
"$tool" create "$work/into.DB" --schema "$schema"
read -r into_s into_kib < <(measure "$tool" import "$work/into.DB" --csv "$csv")
cat >"$work/shell.sql" <<SQL
PRAGMA journal_mode = WAL;
CREATE TABLE data(Id INTEGER, Name TEXT, City TEXT, Balance REAL, Rating REAL, Visits INTEGER, Points INTEGER,
  Active INTEGER, Born TEXT, CallTime TEXT, Joined TEXT, Discount TEXT, Code BLOB, Notes TEXT, Styled TEXT,
  Photo BLOB, Attachment BLOB, Object BLOB);
CREATE UNIQUE INDEX data_key ON data(Id);
.import --csv --skip 1 $csv data
SQL
read -r shell_s shell_kib < <(measure sqlite3 "$work/shell.db" ".read $work/shell.sql")
[ "$(records "$work/new.DB")" = "$mid_n" ] && [ "$(records "$work/into.DB")" = "$mid_n" ] || { echo "import benchmark: wrong record count" >&2; exit 1; }
remove_table "$work/new.DB"; remove_table "$work/into.DB"; rm -f "$work"/shell.db*
large_line="-"
if [ "${BENCH_IMPORT_LARGE:-1}" != 0 ]; then
  echo "Write benchmark: import of $large_n records (peak memory)..." >&2
  "$tool" export "$large" >"$csv"
  read -r large_s large_kib < <(measure "$tool" import "$work/new.DB" --csv "$csv" --schema "$schema")
  large_line="$large_s s, $((large_kib / 1024)) MiB"
  remove_table "$work/new.DB"
fi
rm -f "$csv"

# --- Demo build at the large table's size, beside INSERT ... SELECT into the same layout. ---
echo "Write benchmark: demo of $large_n records..." >&2
read -r demo_s demo_kib < <(measure "$tool" demo "$work/demo.DB" --rows "$large_n")
remove_table "$work/demo.DB"
"$tool" demo "$work/copy.DB" --rows 0
t=$(now)
sqlite3 "$work/copy.DB" "ATTACH '$large' AS src; INSERT INTO data SELECT * FROM src.data;" >/dev/null
copy_s=$(awk -v ns=$(( $(now) - t )) 'BEGIN { printf "%.2f", ns / 1e9 }')
remove_table "$work/copy.DB"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }
{
  echo "Writing, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores (each beside its yardstick)"
  printf '%-44s %14s %30s %8s\n' "figure" "tabletool" "yardstick" "ratio"
  printf '%-44s %11s ms %27s ms %8s\n' "set one record of $large_n" "$(awk -v v=$set_tool 'BEGIN{printf "%.1f", v/1000}')" \
    "sqlite3 shell UPDATE $(awk -v v=$set_shell 'BEGIN{printf "%.1f", v/1000}')" "$(ratio "$set_tool" "$set_shell")"
  printf '%-44s %12s s %29s s %8s\n' "import $mid_n records ($csv_mib MiB CSV), new table" "$new_s" "sqlite3 .import (WAL) $shell_s" "$(ratio "$new_s" "$shell_s")"
  printf '%-44s %12s s %29s s %8s\n' "import $mid_n records into an empty table" "$into_s" "sqlite3 .import (WAL) $shell_s" "$(ratio "$into_s" "$shell_s")"
  printf '%-44s %10s MiB %27s MiB\n' "  peak memory, new table / existing" "$((new_kib / 1024)) / $((into_kib / 1024))" "$((shell_kib / 1024))"
  printf '%-44s %14s\n' "import $large_n records: time, peak memory" "$large_line"
  printf '%-44s %12s s %29s s %8s\n' "demo of $large_n records" "$demo_s" "INSERT ... SELECT $copy_s" "$(ratio "$demo_s" "$copy_s")"
  printf '%-44s %10s MiB\n' "  peak memory" "$((demo_kib / 1024))"
} | tee "$build/bench-write.txt"
