#!/usr/bin/env bash
# Writing, each figure beside a yardstick from the same run (medians where repeated):
#   - `tabletool set` of one record of the large table, beside the sqlite3 shell doing the
#     same one-row update in its own process;
#   - `tabletool import` of the mid-size table's records as CSV (into a new table, and into
#     an existing empty one), beside the sqlite3 shell's .import into a WAL table with the
#     same unique index; time and peak memory; also the peak memory of importing the large
#     table's CSV (BENCH_IMPORT_LARGE=0 skips it);
#   - `tabletool demo` of as many records as the large table, beside copying the large
#     table's rows into the same layout (an empty demo table) with one INSERT ... SELECT, in
#     two forms: as it stands, which SQLite runs as a copy of whole b-tree cells (records and
#     index entries copied as stored, neither built nor checked), and with a WHERE clause,
#     which makes it a row-by-row bulk insert (each record built, each key checked and
#     indexed), the same work as the build.
# Each figure is given as wall time and CPU time (user + system), since the wall time of a
# shared machine says more about its other work than about ours.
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
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# "seconds peak-KiB cpu-seconds" of a command, its output discarded.
measure() {
  /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >/dev/null 2>&1
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$work/time"
}
remove_table() { rm -f "$1" "$1-wal" "$1-shm" "$1.lck"; }
out="$work/report"
large_n=$(records "$large")
mid_n=$(records "$mid")

# --- One-record set on the large table. ---
echo "Write benchmark: set..." >&2
# The shell updates a copy: plain SQLite leaves the pages it writes without the engine's page
# checksums, which the engine would then rightly report as damage.
shell_large="$work/shell_large.DB"
cp "$large" "$shell_large"
# Each run is timed from bash itself, with no process of its own in the way: the wall time
# from $EPOCHREALTIME (microseconds) around the command, its start and end included; the CPU
# time (user and system) from bash's `time`, which the kernel counts in clock ticks for a
# process this short, so only its mean over the runs means anything. The tool and the shell
# take turns on neighbouring records; the wall time is the median of the runs.
# One untimed run of each first: the shell's first write to its fresh copy of the table takes
# far longer (up to seconds) than any later one.
runs=31
"$tool" set "$large" "$((large_n / 2))" "City=Warm" >/dev/null
sqlite3 "$shell_large" "PRAGMA synchronous = FULL; UPDATE data SET City = 'Warm', _ver = _ver + 1 WHERE Id = $((large_n / 2));" >/dev/null
TIMEFORMAT='%3U %3S'
for i in $(seq 1 $runs); do
  id=$((large_n / 2 + i))
  t=$EPOCHREALTIME
  { time "$tool" set "$large" "$id" "City=Set $i" >/dev/null; } 2>>"$work/set_tool_cpu"
  echo "$t $EPOCHREALTIME" >>"$work/set_tool_wall"
  t=$EPOCHREALTIME
  { time sqlite3 "$shell_large" "PRAGMA synchronous = FULL; UPDATE data SET City = 'Shell $i', _ver = _ver + 1 WHERE Id = $id;" >/dev/null; } 2>>"$work/set_shell_cpu"
  echo "$t $EPOCHREALTIME" >>"$work/set_shell_wall"
done
unset TIMEFORMAT
remove_table "$shell_large"
# Microseconds: the median wall time, and the mean CPU time.
wall_us() { awk '{ printf "%d\n", ($2 - $1) * 1e6 }' "$1" | median; }
cpu_us() { awk '{ s += $1 + $2 } END { printf "%d\n", s / NR * 1e6 }' "$1"; }
set_tool=$(wall_us "$work/set_tool_wall") set_shell=$(wall_us "$work/set_shell_wall")
set_tool_cpu=$(cpu_us "$work/set_tool_cpu") set_shell_cpu=$(cpu_us "$work/set_shell_cpu")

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
read -r new_s new_kib new_cpu < <(measure "$tool" import "$work/new.DB" --csv "$csv" --schema "$schema")
"$tool" create "$work/into.DB" --schema "$schema"
read -r into_s into_kib into_cpu < <(measure "$tool" import "$work/into.DB" --csv "$csv")
cat >"$work/shell.sql" <<SQL
PRAGMA journal_mode = WAL;
CREATE TABLE data(Id INTEGER, Name TEXT, City TEXT, Balance REAL, Rating REAL, Visits INTEGER, Points INTEGER,
  Active INTEGER, Born TEXT, CallTime TEXT, Joined TEXT, Discount TEXT, Code BLOB, Notes TEXT, Styled TEXT,
  Photo BLOB, Attachment BLOB, Object BLOB);
CREATE UNIQUE INDEX data_key ON data(Id);
.import --csv --skip 1 $csv data
SQL
read -r shell_s shell_kib shell_cpu < <(measure sqlite3 "$work/shell.db" ".read $work/shell.sql")
[ "$(records "$work/new.DB")" = "$mid_n" ] && [ "$(records "$work/into.DB")" = "$mid_n" ] || { echo "import benchmark: wrong record count" >&2; exit 1; }
remove_table "$work/new.DB"; remove_table "$work/into.DB"; rm -f "$work"/shell.db*
large_line="-"
if [ "${BENCH_IMPORT_LARGE:-1}" != 0 ]; then
  echo "Write benchmark: import of $large_n records (peak memory)..." >&2
  "$tool" export "$large" >"$csv"
  read -r large_s large_kib large_cpu < <(measure "$tool" import "$work/new.DB" --csv "$csv" --schema "$schema")
  large_line="$large_s s (CPU $large_cpu s), $((large_kib / 1024)) MiB"
  remove_table "$work/new.DB"
fi
rm -f "$csv"

# --- Demo build at the large table's size, beside INSERT ... SELECT into the same layout. ---
echo "Write benchmark: demo of $large_n records..." >&2
read -r demo_s demo_kib demo_cpu < <(measure "$tool" demo "$work/demo.DB" --rows "$large_n")
remove_table "$work/demo.DB"
"$tool" demo "$work/copy.DB" --rows 0
read -r copy_s _ copy_cpu < <(measure sqlite3 "$work/copy.DB" "ATTACH '$large' AS src; INSERT INTO data SELECT * FROM src.data;")
remove_table "$work/copy.DB"
"$tool" demo "$work/copy.DB" --rows 0
read -r rows_s _ rows_cpu < <(measure sqlite3 "$work/copy.DB" "ATTACH '$large' AS src; INSERT INTO data SELECT * FROM src.data WHERE 1;")
remove_table "$work/copy.DB"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }'; }
ms() { awk -v v="$1" 'BEGIN { printf "%.1f", v / 1000 }'; }
# One line: figure, ours (wall, CPU), the yardstick (name, wall, CPU), the ratios.
line() { printf '%-46s %9s %9s   %-24s %9s %9s   %6s %6s\n' "$@" "$(ratio "$2" "$5")" "$(ratio "$3" "$6")"; }
{
  echo "Writing, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) (each beside its yardstick)"
  printf '%-46s %9s %9s   %-24s %9s %9s   %6s %6s\n' "figure" "wall" "CPU" "yardstick" "wall" "CPU" "wall" "CPU"
  line "set one record of $large_n (ms)" "$(ms "$set_tool")" "$(ms "$set_tool_cpu")" "sqlite3 shell UPDATE" "$(ms "$set_shell")" "$(ms "$set_shell_cpu")"
  line "import $mid_n records ($csv_mib MiB CSV), new (s)" "$new_s" "$new_cpu" "sqlite3 .import (WAL)" "$shell_s" "$shell_cpu"
  line "import $mid_n records into an empty table (s)" "$into_s" "$into_cpu" "sqlite3 .import (WAL)" "$shell_s" "$shell_cpu"
  printf '%-46s %9s MiB %27s MiB\n' "  peak memory, new table / existing" "$((new_kib / 1024)) / $((into_kib / 1024))" "$((shell_kib / 1024))"
  printf '%-46s %s\n' "import $large_n records: time, peak memory" "$large_line"
  line "demo of $large_n records (s)" "$demo_s" "$demo_cpu" "INSERT...SELECT, copy" "$copy_s" "$copy_cpu"
  line "demo of $large_n records (s)" "$demo_s" "$demo_cpu" "INSERT...SELECT, by row" "$rows_s" "$rows_cpu"
  printf '%-46s %9s MiB\n' "  peak memory" "$((demo_kib / 1024))"
} | tee "$build/bench-write.txt"
