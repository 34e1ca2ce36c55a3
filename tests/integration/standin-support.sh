# Shared by the stand-in's loopback tests (sourced): $standin, $work and $database set by the
# caller. Checks what the tests need, starts the stand-in web services on a free loopback port
# (start_standin [options]: sets $pid and $url) and stops it whatever way the test ends.
. "$(dirname "${BASH_SOURCE[0]}")/../support/listening.sh"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -x "$standin" ] || fail "the stand-in web services program is missing at $standin"
command -v curl >/dev/null || fail "curl is not installed: run scripts/setup.sh"
command -v sqlite3 >/dev/null || fail "sqlite3 is not installed: run scripts/setup.sh"

pid=
stop_standin() {
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
}
trap stop_standin EXIT
trap "exit 1" INT TERM

url=
start_standin() {
  "$standin" --port 0 --database "$database" "$@" >"$work/standin.out" 2>&1 &
  pid=$!
  url=$(listening_address "$work/standin.out" "$pid") && return 0
  fail "the stand-in web services did not start"
}
