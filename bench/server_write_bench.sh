#!/usr/bin/env bash
# Bulk writes to tables on a PostgreSQL server (one the script starts with the tests' harness,
# reached over loopback TCP), each beside a yardstick from the same run:
#   - `tabletool import` of a table's records as CSV into a new server table, beside psql's
#     \copy of the same file into a plain table of the same columns and types with a unique
#     index on the key (the byte fields as text there: the CSV holds them as bare hex);
#   - `tabletool copy` of the table from its file to the server.
# Each figure is wall time and CPU time (user + system) of the client; the server's own CPU
# is the same kind of work on both sides. With a second tabletool (an older build, for a
# before/after comparison) its figures are measured beside ours in the same run.
# Usage: bench/server_write_bench.sh BUILD TABLE [OLDER_TABLETOOL]
set -euo pipefail
build=$1 table=$2 older=${3:-}
tool="$build/bin/tabletool"
work=$(mktemp -d /tmp/server-write-bench-XXXXXX)
coproc PG { "$build/bin/pg_test_server"; }
declare -A pg
while read -r line <&"${PG[0]}"; do
  [ "$line" = ready ] && break
  pg[${line%%=*}]=${line#*=}
done
cleanup() {
  exec {PG[1]}>&-
  wait "$PG_PID" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
sql() { PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1 "${pg[admin]}" -c "$1"; }
mkdir -p "$work/config/browse"
printf '[C:\\W]\nserver = %s\nschema = w\n' "${pg[tcp]}" >"$work/config/browse/engine.conf"
export XDG_CONFIG_HOME=$work/config XDG_CONFIG_DIRS=$work/none
# "seconds cpu-seconds" of a command, its output discarded.
measure() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time"
}
fresh_schema() { sql "DROP SCHEMA IF EXISTS w CASCADE; CREATE SCHEMA w AUTHORIZATION browse_user"; }

n=$("$tool" info "$table" --json | sed -n 's/.*"records": \([0-9]*\),.*/\1/p')
csv="$work/records.csv"
"$tool" export "$table" >"$csv"
# The table's fields with the key as a plain long, so that imported Ids are kept.
"$tool" info "$table" --schema | sed 's/^Id autoinc.*/Id long key/' >"$work/schema"

echo "Server write benchmark: $n records..." >&2
results=()
for which in ours ${older:+older}; do
  t=$tool
  [ "$which" = older ] && t=$older
  fresh_schema
  read -r imp_s imp_cpu < <(measure "$t" import 'C:\W\IMPORTED.DB' --csv "$csv" --schema "$work/schema")
  read -r cp_s cp_cpu < <(measure "$t" copy "$table" 'C:\W\COPIED.DB')
  for made in IMPORTED COPIED; do
    [ "$(psql -X -At "${pg[admin]}" -c "SELECT count(*) FROM w.\"$made\"")" = "$n" ] ||
      { echo "server write benchmark: $made has the wrong record count" >&2; exit 1; }
  done
  results+=("$which $imp_s $imp_cpu $cp_s $cp_cpu")
done

# The yardstick: the records table's columns and types, bytes as text, a unique key index.
cols=$(psql -X -At "${pg[admin]}" -c "SELECT string_agg(quote_ident(attname) || ' ' ||
  CASE WHEN atttypid = 'bytea'::regtype THEN 'text' ELSE format_type(atttypid, atttypmod) END, ', ' ORDER BY attnum)
  FROM pg_attribute WHERE attrelid = 'w.\"IMPORTED\"'::regclass AND attnum > 0 AND NOT attisdropped
  AND attname NOT IN ('_rid', '_ver', '_ord')")
sql "SET ROLE browse_user; CREATE TABLE w.plain($cols); CREATE UNIQUE INDEX ON w.plain(\"Id\")"
read -r psql_s psql_cpu < <(measure psql -X -q -v ON_ERROR_STOP=1 "${pg[tcp]}" \
  -c "\\copy w.plain FROM '$csv' WITH (FORMAT csv, HEADER)")
[ "$(psql -X -At "${pg[admin]}" -c 'SELECT count(*) FROM w.plain')" = "$n" ] ||
  { echo "server write benchmark: the yardstick has the wrong record count" >&2; exit 1; }

{
  echo "Bulk writes to a PostgreSQL server over loopback TCP, $n records ($(($(stat -c %s "$csv") / 1048576)) MiB CSV), $(date -u '+%Y-%m-%d %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '%-34s %12s %12s\n' "" "wall (s)" "client CPU (s)"
  for r in "${results[@]}"; do
    read -r which imp_s imp_cpu cp_s cp_cpu <<<"$r"
    label="tabletool"
    [ "$which" = older ] && label="tabletool (older build)"
    printf '%-34s %12s %12s\n' "$label import" "$imp_s" "$imp_cpu" "$label copy from the file" "$cp_s" "$cp_cpu"
  done
  printf '%-34s %12s %12s\n' "yardstick: psql \\copy of the CSV" "$psql_s" "$psql_cpu"
} | tee "$build/bench-server-write.txt"
