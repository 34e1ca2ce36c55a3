#!/usr/bin/env bash
# The POSIX foreground host of both programs: start at once, pause on SIGUSR1, continue on
# SIGUSR2, stop on SIGTERM or SIGINT, with the same log entries as under a service manager;
# "/RUNONCE" and "/INSTALL" of this build.
# Usage: posix-host.sh <Watchwell binary> <Renewguard binary>
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/common.sh"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Waits for a child process to end, killing it after the given seconds; sets code to its
# exit status (137 when it had to be killed).
wait_exit() {
  local pid=$1
  # Its own output goes nowhere: a sleep left behind must not hold the test's output open.
  (sleep "$2"; kill -KILL "$pid") >/dev/null 2>&1 &
  local watchdog=$!
  wait "$pid"
  code=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
}

# One program through its whole life, stopped by the given signal.
# Usage: lifecycle <binary> <product> <service name> <class> <stop signal>
lifecycle() {
  local binary=$1 product=$2 name=$3 class=$4 stop=$5
  local root="$work/$product-$stop"
  mkdir -p "$root/bin"
  cp "$binary" "$root/bin/$product"
  "$root/bin/$product" >"$root/out.txt" 2>&1 &
  local pid=$!
  pids+=("$pid")
  wait_entry "$root" "$product" "foi iniciado" || fail "$product: never started"
  kill -USR1 "$pid"
  wait_entry "$root" "$product" "foi pausado" || fail "$product: no pause"
  kill -USR2 "$pid"
  wait_entry "$root" "$product" "foi continuado" || fail "$product: no continue"
  kill "-$stop" "$pid"
  wait_exit "$pid" 20
  [ "$code" == "0" ] && pass "$product stopped by SIG$stop and ended with 0" ||
    fail "$product after SIG$stop: exit $code"
  grep -q "foi iniciado" "$root/out.txt" && fail "$product without a switch shows its entries" ||
    pass "$product without a switch writes its entries only to the file"
  expect_entries "$root" "$product" "$product entries, stopped by SIG$stop" "$class\." \
    "(i) $class.ServiceCreate: O serviço $name foi criado" \
    "(!) $class.ServiceStart: O serviço $name foi iniciado" \
    "(!) $class.ServicePause: O serviço $name foi pausado" \
    "(!) $class.ServiceContinue: O serviço $name foi continuado" \
    "(!) $class.ServiceStop: O serviço $name foi parado" \
    "(i) $class.ServiceDestroy: O serviço $name foi destruído"
}

lifecycle "$1" Watchwell WatchwellService TWatchwellService TERM
lifecycle "$2" Renewguard RenewguardService TRenewguardService INT

# A stop right as the first task run starts (about a second after the start): the run is
# not cancelled, and the program still ends cleanly (the sanitizers watch its exit).
root="$work/stop-during-run"
mkdir -p "$root/bin"
cp "$2" "$root/bin/Renewguard"
"$root/bin/Renewguard" >"$root/out.txt" 2>&1 &
pid=$!
pids+=("$pid")
if wait_entry "$root" Renewguard "EXECUÇÃO INICIADA" 20; then
  kill -TERM "$pid"
  wait_exit "$pid" 60
  [ "$code" == "0" ] && wait_entry "$root" Renewguard "foi destruído" 1 &&
    pass "stopped during a task run, ended with 0" || fail "stopped during a task run: exit $code"
else
  fail "no task run within 20 s of the start"
fi

# A log that cannot be written (a file where the logs folder should be) stops nothing: the
# service still obeys its signals and ends, and the lost entries are told once on standard
# error (this build's stand-in for the event log).
root="$work/no-log"
mkdir -p "$root/bin"
cp "$2" "$root/bin/Renewguard"
echo "not a folder" >"$root/logs"
"$root/bin/Renewguard" >"$root/out.txt" 2>"$root/err.txt" &
pid=$!
pids+=("$pid")
sleep 1.5 # past the first wake-up of the task thread, whose banner fails too
kill -USR1 "$pid"
sleep 0.3
kill -USR2 "$pid"
sleep 0.3
kill -TERM "$pid"
wait_exit "$pid" 20
# Reported under the service name, as the Windows event log has it.
reports=$(grep -c "^RenewguardService: error: O log não pôde ser gravado: EInOutError: Unable to create directory" "$root/err.txt")
[ "$code" == "0" ] && [ "$reports" -eq 1 ] && pass "without a log: stopped, ended with 0, the failure told once" ||
  fail "without a log: exit $code, $reports report(s): $(cat "$root/err.txt")"
# Run by hand without a log: the console still shows what happens, and the run fails.
timeout 120 "$root/bin/Renewguard" /RUNONCE >"$root/out.txt" 2>"$root/err.txt"
code=$?
if [ $code -eq 1 ] && grep -qE '^\(i\) [0-9:.]+ \| [0-9.]+ \| \([0-9]+\) TRenewguardService.ServiceCreate: O serviço RenewguardService foi criado$' "$root/out.txt" &&
  grep -q "EXECUÇÃO INICIADA" "$root/out.txt"; then
  pass "/RUNONCE without a log: the console shows the entries, exit 1"
else
  fail "/RUNONCE without a log: exit $code, console: $(cat "$root/out.txt")"
fi

# Switches of this build.
root="$work/switches"
mkdir -p "$root/bin"
cp "$1" "$root/bin/Watchwell"
for product in Watchwell Renewguard; do
  once="$work/once-$product"
  mkdir -p "$once/bin"
  [ $product == Watchwell ] && cp "$1" "$once/bin/$product" || cp "$2" "$once/bin/$product"
  timeout 120 "$once/bin/$product" /RUNONCE >"$once/out.txt" 2>"$once/err.txt"
  code=$?
  expect_runonce $code "$once" $product
  expect_console_is_log "$product /RUNONCE shows the log's lines on the console" "$once/out.txt" "$once" $product
done
# Nothing staged is Renewguard's usual run: it says where it looked and succeeds.
once="$work/once-Renewguard"
[ $code -eq 0 ] && grep -qF "TInstallRenewellTask.DoExecute: Nenhum Renewell novo em $once/downloads/bin" "$once/out.txt" &&
  grep -qF "EXECUÇÃO CONCLUÍDA COM SUCESSO" "$once/out.txt" && pass "nothing staged: exit 0, the folder named" ||
  fail "nothing staged: exit $code, $(cat "$once/out.txt")"
# A console that goes away after the first line: the run goes on, logs to its file, and
# ends as it would have (no SIGPIPE).
root="$work/closed-output"
mkdir -p "$root/bin"
cp "$2" "$root/bin/Renewguard"
timeout 120 "$root/bin/Renewguard" /RUNONCE 2>"$root/err.txt" | head -1 >"$root/first.txt"
code=${PIPESTATUS[0]}
if [ "$code" == "0" ] && grep -q "ServiceCreate" "$root/first.txt" &&
  log_lines "$root" Renewguard | grep -q "EXECUÇÃO CONCLUÍDA COM SUCESSO" &&
  log_lines "$root" Renewguard | tail -1 | grep -q "ServiceDestroy: O serviço RenewguardService foi destruído"; then
  pass "/RUNONCE | head -1: the run goes on to its end and logs it all"
else
  fail "/RUNONCE | head -1: exit $code, log: $(log_lines "$root" Renewguard | tail -3)"
fi
# Old daily files go at the day's first entry, and nothing else does.
root="$work/retention"
mkdir -p "$root/bin"
cp "$2" "$root/bin/Renewguard"
seed_old_logs "$root" Renewguard
timeout 120 "$root/bin/Renewguard" /RUNONCE >/dev/null 2>&1
expect_retention "a run removes only the program's own daily files older than 30 days" "$root" Renewguard
once="$work/once-Watchwell"
for switch in /INSTALL -uninstall; do
  "$once/bin/Watchwell" "$switch" >"$once/switch.txt" 2>&1
  code=$?
  if [ $code -ne 0 ] && grep -q "no service manager" "$once/switch.txt"; then
    pass "$switch says there is no service manager (exit $code)"
  else
    fail "$switch: exit $code, $(cat "$once/switch.txt")"
  fi
done
# /CONSOLE is the same foreground host, with the entries on the console.
root="$work/console"
mkdir -p "$root/bin"
cp "$1" "$root/bin/Watchwell"
"$root/bin/Watchwell" /CONSOLE >"$root/out.txt" 2>"$root/err.txt" &
pid=$!
pids+=("$pid")
sleep 0.5
wait_entry "$root" Watchwell "foi iniciado" || fail "/CONSOLE never started"
kill -INT "$pid"
wait_exit "$pid" 20
[ "$code" == "0" ] && pass "/CONSOLE stops on SIGINT" || fail "/CONSOLE: exit $code"
expect_console_is_log "/CONSOLE shows the log's lines on the console" "$root/out.txt" "$root" Watchwell

# The service thread's work fails (the test build's VANTEO_THROW_AT): told, exit 1, the program
# ends in order. A thread's work fails: told, and the service goes on until it is stopped.
root="$work/throw"
mkdir -p "$root/bin"
cp "$1" "$root/bin/Watchwell"
VANTEO_THROW_AT=service-thread timeout 60 "$root/bin/Watchwell" >/dev/null 2>"$root/err.txt"
code=$?
[ $code -eq 1 ] && grep -qF "Service failed on execute: Exception: Test failure at service-thread" "$root/err.txt" &&
  wait_entry "$root" Watchwell "foi destruído" 1 && pass "a failed service thread is told, exit 1, in order" ||
  fail "service-thread: exit $code, $(cat "$root/err.txt")"
rm -rf "$root/logs"
VANTEO_THROW_AT=thread "$root/bin/Watchwell" >/dev/null 2>"$root/err.txt" &
pid=$!
pids+=("$pid")
wait_entry "$root" Watchwell "foi iniciado" || fail "thread: never started"
sleep 1
kill -TERM "$pid"
wait_exit "$pid" 20
[ "$code" == "0" ] && grep -qF "Thread failed: Exception: Test failure at thread" "$root/err.txt" &&
  wait_entry "$root" Watchwell "foi destruído" 1 && pass "a failed thread is told and the service goes on" ||
  fail "thread: exit $code, $(cat "$root/err.txt")"

[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
