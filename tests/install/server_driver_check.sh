# server_driver_check.sh — sourced by the install tests: check_server_driver TOOL WORK runs an
# installed tabletool on a server table whose server nobody listens for, and fails (through the
# caller's `fail`) unless the open got as far as the server, i.e. the engine found its server
# driver beside itself in the installed tree.
check_server_driver() {
  local tool=$1 work=$2 out
  mkdir -p "$work/config/browse"
  printf '[C:\\SRV]\nserver = host=%s/nobody dbname=office connect_timeout=2\nschema = s\n' "$work" \
    >"$work/config/browse/engine.conf"
  if out=$(XDG_CONFIG_HOME=$work/config "$tool" info 'C:\SRV\DATA.DB' 2>&1); then
    fail "info on a server table succeeded with no server"
  elif grep -q "could not be loaded" <<<"$out"; then
    fail "the installed engine did not load its server driver: $out"
  elif ! grep -qF "$work/nobody/.s.PGSQL" <<<"$out"; then
    fail "info on a server table with no server: $out"
  fi
}
