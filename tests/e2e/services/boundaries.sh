#!/usr/bin/env bash
# The functions Windows calls back never let a failure out (the 32-bit build's unwinding
# cannot cross Windows' own frames, and the process would end): the test build makes the work
# behind each one fail once (VANTEO_THROW_AT) and the program goes on, or stops, as a service
# does, with the failure told and its last entry written. Also: /CONSOLE takes the end of the
# session, as Windows tells it to a process that has loaded user32, as a stop.
# Usage: boundaries.sh <wine-run.sh> <Watchwell.exe> <scmprobe.exe>
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/common.sh"
winerun=$1
program=$2
probe=$3
export VANTEO_WINEPREFIX=${VANTEO_WINEPREFIX:-$(cd "$(dirname "$winerun")/.." && pwd)/build/wineprefix}
mkdir -p "$(dirname "$VANTEO_WINEPREFIX")"
# The end of a session ends every process of its prefix: that part has a prefix of its own.
session_prefix=$VANTEO_WINEPREFIX-session

# The services live in the shared prefix under fixed names: one run at a time.
exec 8>"$VANTEO_WINEPREFIX.services.lock"
flock -w 600 8 || {
  echo "FAIL: another run kept the services' lock"
  exit 1
}
run() { timeout 120 "$winerun" "$@" 8>&-; }

work=$(mktemp -d)
cleanup() {
  run "$probe" remove WatchwellService >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
run "$probe" remove WatchwellService >/dev/null 2>&1

# A program folder of its own; with a point, the test build's settings file names it (Wine's
# manager starts services without the test's environment).
# Usage: install_root <root> [point]
install_root() {
  mkdir -p "$1/bin"
  cp "$program" "$1/bin/Watchwell.exe"
  [ -n "${2:-}" ] && printf 'VANTEO_THROW_AT=%s\r\n' "$2" >"$1/bin/vanteo-test.env"
  return 0
}

# The service's main function or its service thread fails: the manager hears that the
# service stopped with an error, and the process ends in order (its destruction entry).
for point in service-main service-thread; do
  root="$work/$point"
  install_root "$root" $point
  run "$root/bin/Watchwell.exe" /INSTALL /SILENT >/dev/null 2>&1 || fail "$point: install"
  # Wine's manager answers the start itself with a time-out (1053) once the service stops.
  run "$probe" start WatchwellService 20 >/dev/null
  out=$(run "$probe" state WatchwellService | tr -d '\r')
  status=$(run "$probe" exitcode WatchwellService | tr -d '\r')
  [ "$out" == "STOPPED" ] && [ "$status" == "1066 1" ] && wait_entry "$root" Watchwell "foi destruído" 20 2 &&
    pass "$point fails: stopped with a service error, the process ended in order" ||
    fail "$point: '$out', exit codes '$status', entries: $(entries "$root" Watchwell | tr '\n' '|')"
  run "$root/bin/Watchwell.exe" /UNINSTALL /SILENT >/dev/null 2>&1 || fail "$point: uninstall"
done

# The control handler fails on a pause: the service goes on running and stops when asked.
root="$work/service-control"
install_root "$root" service-control
run "$root/bin/Watchwell.exe" /INSTALL /SILENT >/dev/null 2>&1 || fail "service-control: install"
out=$(run "$probe" start WatchwellService 30 | tr -d '\r')
[ "$out" == "RUNNING" ] || fail "service-control: start: '$out'"
out=$(run "$probe" pause WatchwellService 5 | tr -d '\r')
[ "$out" == "RUNNING" ] && pass "a control whose handler fails leaves the service running" ||
  fail "service-control: after the failed pause: '$out'"
out=$(run "$probe" stop WatchwellService 30 | tr -d '\r')
[ "$out" == "STOPPED" ] && wait_entry "$root" Watchwell "foi destruído" 20 2 &&
  pass "after it the service stops when asked, in order" || fail "service-control: stop: '$out'"
[ "$(entries "$root" Watchwell | grep -cF "foi pausado")" -eq 0 ] || fail "service-control: a pause was carried out"
run "$root/bin/Watchwell.exe" /UNINSTALL /SILENT >/dev/null 2>&1 || fail "service-control: uninstall"

# /CONSOLE under Wine's event log, which shows on its debug channel: the program's own
# reports there and on standard error. Starts the program and waits for its start entry.
# Usage: console <root> <point> [prefix]
console() {
  install_root "$1"
  env VANTEO_THROW_AT="$2" WINEDEBUG=-all,err+eventlog ${3:+"VANTEO_WINEPREFIX=$3"} \
    "$winerun" "$1/bin/Watchwell.exe" /CONSOLE >"$1/out.txt" 2>"$1/err.txt" 8>&- &
  pid=$!
  (sleep 90; kill -KILL "$pid") >/dev/null 2>&1 8>&- &
  watchdog=$!
  wait_entry "$1" Watchwell "foi iniciado" 30 || fail "$2: /CONSOLE did not start"
}
# Ctrl+C (Wine turns SIGINT into it), then the exit code; the watchdog ends with the program.
interrupt() {
  kill -INT "$pid"
  wait "$pid"
  code=$?
  kill "$watchdog" 2>/dev/null
}

# The console handler fails on the first Ctrl+C: said on standard error, and the program goes
# on; the next Ctrl+C stops it.
root="$work/console-control"
console "$root" console-control
kill -INT "$pid"
sleep 3
kill -0 "$pid" 2>/dev/null && grep -qF "WatchwellService: Service failed on stop: Exception: Test failure at console-control" \
  "$root/err.txt" && pass "a Ctrl+C whose handler fails is told and the program goes on" ||
  fail "console-control: $(cat "$root/err.txt")"
interrupt
[ $code -eq 0 ] && wait_entry "$root" Watchwell "foi destruído" 1 && pass "the next Ctrl+C stops it in order" ||
  fail "console-control: the second Ctrl+C: exit $code"

# A thread procedure (here the task thread's) fails: told to the system's log, and the
# service goes on and stops in order.
root="$work/thread"
console "$root" thread
sleep 2
interrupt
grep -qE "err:eventlog.*Thread failed: Exception: Test failure at thread" "$root/err.txt" && [ $code -eq 0 ] &&
  wait_entry "$root" Watchwell "foi destruído" 1 && pass "a failed thread procedure is told and the service goes on" ||
  fail "thread: exit $code, $(cat "$root/err.txt")"

# The console's service thread fails: told, and the program ends in order with exit code 1.
root="$work/console-service-thread"
install_root "$root"
env VANTEO_THROW_AT=service-thread timeout 60 "$winerun" "$root/bin/Watchwell.exe" /CONSOLE >"$root/out.txt" \
  2>"$root/err.txt" 8>&-
code=$?
grep -qF "WatchwellService: Service failed on execute: Exception: Test failure at service-thread" "$root/err.txt" &&
  [ $code -eq 1 ] && wait_entry "$root" Watchwell "foi destruído" 1 &&
  pass "the console's service thread fails: told, exit 1, the process ended in order" ||
  fail "console service-thread: exit $code, $(cat "$root/err.txt")"

# The end of the session (wineboot --end-session, in a prefix of its own whose windows need
# no display): the stop is carried out and its last entry written before the process ends.
# With the session window's work failing, the failure is told.
VANTEO_WINEPREFIX=$session_prefix run wineboot --init >/dev/null 2>&1
VANTEO_WINEPREFIX=$session_prefix run reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# The driver is chosen when the prefix's own processes start (its desktop among them): on a new
# prefix they already run, with the default one, and start again with the null driver.
WINEPREFIX=$session_prefix timeout 60 wineserver -k >/dev/null 2>&1
WINEPREFIX=$session_prefix timeout 60 wineserver -w >/dev/null 2>&1
for point in none session-window; do
  root="$work/session-$point"
  console "$root" $point "$session_prefix"
  VANTEO_WINEPREFIX=$session_prefix run wineboot --end-session >/dev/null 2>&1
  # A program that missed the news would run on: it is not waited for long.
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -KILL "$pid" "$watchdog" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ $point == none ]; then
    expect_entries "$root" Watchwell "the end of the session stops /CONSOLE, its last entry written" "TWatchwellService\." \
      "(i) TWatchwellService.ServiceCreate: O serviço WatchwellService foi criado" \
      "(!) TWatchwellService.ServiceStart: O serviço WatchwellService foi iniciado" \
      "(!) TWatchwellService.ServiceStop: O serviço WatchwellService foi parado" \
      "(i) TWatchwellService.ServiceDestroy: O serviço WatchwellService foi destruído"
  else
    grep -qF "WatchwellService: Service failed on stop: Exception: Test failure at session-window" "$root/err.txt" &&
      pass "a session window whose work fails tells it" || fail "session-window: $(cat "$root/err.txt")"
  fi
done

[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
