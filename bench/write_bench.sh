#!/usr/bin/env bash
# Writing, each figure beside a yardstick from the same run (medians where repeated):
#   - `tabletool set` of one record of the large table, beside the sqlite3 shell doing the
#     same one-row update in its own process;
#   - `tabletool import` of the mid-size table's records as CSV (into a new table, and into
#     an existing empty one), beside the sqlite3 shell's .import into a WAL table with the
#     same unique index, made before the rows and after them; also the peak memory of
#     importing the large table's CSV (BENCH_IMPORT_LARGE=0 skips it);
#   - `tabletool demo` of as many records as the large table, beside copying the large
#     table's rows into the same layout (an empty demo table) with one INSERT ... SELECT, in
#     two forms: as it stands, which SQLite runs as a copy of whole b-tree cells (records and
#     index entries copied as stored, neither built nor checked), and with a WHERE clause,
#     which makes it a row-by-row bulk insert (each record built, each key checked and
#     indexed), the same work as the build; and beside an INSERT ... SELECT that generates
#     the rows in SQL as the demo does (names, cities and notes picked from the same lists,
#     the same kinds and sizes of values, in key order).
# Each figure is given as wall time and CPU time (user + system), since the wall time of a
# shared machine says more about its other work than about ours, and with the peak memory
# (GNU time's maximum resident set) of each command beside its yardstick's.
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
rm -f "$work"/shell.db*
# The same with the index built once the rows are in.
grep -v "CREATE UNIQUE INDEX" "$work/shell.sql" >"$work/shell_late.sql"
echo 'CREATE UNIQUE INDEX data_key ON data(Id);' >>"$work/shell_late.sql"
read -r late_s late_kib late_cpu < <(measure sqlite3 "$work/shell.db" ".read $work/shell_late.sql")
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
read -r copy_s copy_kib copy_cpu < <(measure sqlite3 "$work/copy.DB" "ATTACH '$large' AS src; INSERT INTO data SELECT * FROM src.data;")
remove_table "$work/copy.DB"
"$tool" demo "$work/copy.DB" --rows 0
read -r rows_s rows_kib rows_cpu < <(measure sqlite3 "$work/copy.DB" "ATTACH '$large' AS src; INSERT INTO data SELECT * FROM src.data WHERE 1;")
remove_table "$work/copy.DB"
# The demo's rows made by SQL: each value drawn as the demo draws it.
pick() { echo "json_extract('$1', '\$[' || (abs(random()) % $2) || ']')"; }
first_names='["Anna","Ben","Clara","David","Eva","Felix","Greta","Hugo","Ida","Jonas","Karla","Lukas","Mia","Noah","Olga","Paul","Rosa","Simon","Tara","Viktor","Wanda","Yusuf","Zoe","Aiko","Bruno","Chiara","Dmitri","Elif","Farah","Gustav"]'
last_names='["Adler","Berg","Castillo","Dahl","Eriksen","Fischer","Garcia","Hansen","Ivanova","Jensen","Keller","Lindqvist","Moreau","Novak","Okafor","Petrov","Quinn","Rossi","Schmidt","Tanaka","Ulrich","Varga","Weber","Xu","Yilmaz","Zimmer"]'
cities='["Amsterdam","Berlin","Copenhagen","Dublin","Edinburgh","Florence","Geneva","Helsinki","Istanbul","Krakow","Lisbon","Madrid","Nantes","Oslo","Prague","Reykjavik","Seville","Tallinn","Utrecht","Vienna","Warsaw","Zurich"]'
notes='["Prefers contact by email.","Asked for a callback next week.","Pays by invoice, 30 days.","Long-standing customer, very reliable.","Moved to a new address last spring.","Interested in the yearly plan.","Complained about a late delivery; resolved.","Referred two new customers.","Wants paper statements only.","Member of the loyalty programme."]'
r='abs(random())'
cat >"$work/generate.sql" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $large_n)
INSERT INTO data(Id, Name, City, Balance, Rating, Visits, Points, Active, Born, CallTime, Joined, Discount, Code, Notes,
                 Styled, Photo, Attachment, Object)
SELECT i, $(pick "$first_names" 30) || ' ' || $(pick "$last_names" 26), $(pick "$cities" 22),
  ($r % 2000000 - 200000) / 100.0, ($r % 1001) / 200.0, $r % 500, $r % 100000, $r % 4 != 0,
  printf('%04d-%02d-%02d', 1940 + $r % 65, 1 + $r % 12, 1 + $r % 28), printf('%02d:%02d:00', 8 + $r % 10, $r % 4 * 15),
  printf('%04d-%02d-%02d %02d:%02d:%02d', 2005 + $r % 20, 1 + $r % 12, 1 + $r % 28, $r % 24, $r % 60, $r % 60),
  printf('%d.%02d', $r % 30, $r % 100), randomblob(4),
  CASE WHEN $r % 3 != 0 THEN $(pick "$notes" 10) END,
  CASE WHEN i % 10 = 0 THEN '{\rtf1 \b Key account\b0 since ' || (2005 + i % 20) || '}' END,
  CASE WHEN i % 1000 = 1 THEN x'89504E470D0A1A0A' END, CASE WHEN i % 1000 = 1 THEN CAST('%PDF-1.4' AS BLOB) END,
  CASE WHEN i % 1000 = 1 THEN x'D0CF11E0A1B11AE1' END
FROM n;
SQL
"$tool" demo "$work/copy.DB" --rows 0
read -r gen_s gen_kib gen_cpu < <(measure sqlite3 "$work/copy.DB" ".read $work/generate.sql")
[ "$(sqlite3 "$work/copy.DB" 'SELECT count(*) FROM data')" = "$large_n" ] || { echo "generated rows: wrong count" >&2; exit 1; }
remove_table "$work/copy.DB"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b > 0) printf "%.2fx", a / b; else print "-" }'; }
ms() { awk -v v="$1" 'BEGIN { printf "%.1f", v / 1000 }'; }
mib() { case "$1" in "" | -) echo "$1" ;; *) echo $(($1 / 1024)) ;; esac; }
# One line: figure, ours (wall, CPU, peak KiB), the yardstick (name, wall, CPU, peak KiB), the
# ratios of the times; peak memory in MiB. With a ninth argument, a further yardstick for the
# line above: ours are not shown again.
line() {
  local figure=$1 wall=$2 cpu=$3 peak=$(mib "$4")
  [ $# -gt 8 ] && figure="" wall_shown="" cpu_shown="" peak="" || wall_shown=$2 cpu_shown=$3
  printf '%-46s %9s %9s %7s   %-26s %9s %9s %7s   %6s %6s\n' "$figure" "$wall_shown" "$cpu_shown" "$peak" "$5" "$6" "$7" \
    "$(mib "$8")" "$(ratio "$wall" "$6")" "$(ratio "$cpu" "$7")"
}
{
  echo "Writing, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) (each beside its yardstick)"
  printf '%-46s %9s %9s %7s   %-26s %9s %9s %7s   %6s %6s\n' "figure" "wall" "CPU" "MiB" "yardstick" "wall" "CPU" "MiB" \
    "wall" "CPU"
  line "set one record of $large_n (ms)" "$(ms "$set_tool")" "$(ms "$set_tool_cpu")" - "sqlite3 shell UPDATE" \
    "$(ms "$set_shell")" "$(ms "$set_shell_cpu")" -
  for import in "new:$new_s:$new_cpu:$new_kib" "existing:$into_s:$into_cpu:$into_kib"; do
    IFS=: read -r how s cpu kib <<<"$import"
    line "import $mid_n records ($csv_mib MiB CSV), $how (s)" "$s" "$cpu" "$kib" "sqlite3 .import, index first" \
      "$shell_s" "$shell_cpu" "$shell_kib"
    line "" "$s" "$cpu" "$kib" "sqlite3 .import, index after" "$late_s" "$late_cpu" "$late_kib" more
  done
  printf '%-46s %s\n' "import $large_n records: time, peak memory" "$large_line"
  line "demo of $large_n records (s)" "$demo_s" "$demo_cpu" "$demo_kib" "INSERT...SELECT, copy" "$copy_s" "$copy_cpu" "$copy_kib"
  line "" "$demo_s" "$demo_cpu" "$demo_kib" "INSERT...SELECT, by row" "$rows_s" "$rows_cpu" "$rows_kib" more
  line "" "$demo_s" "$demo_cpu" "$demo_kib" "INSERT...SELECT, generated" "$gen_s" "$gen_cpu" "$gen_kib" more
} | tee "$build/bench-write.txt"
