#!/usr/bin/env bash
# Both programs as real services under Wine's Service Control Manager: registration with
# its settings, start, pause, continue, stop and removal, each with its log entries;
# "/SILENT", a program path with a blank, Levelling None, "/RUNONCE", and the hint given
# when the program is started from a console.
# Usage: scm.sh <wine-run.sh> <Watchwell.exe> <Renewguard.exe> <scmprobe.exe>
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/common.sh"
winerun=$1
probe=$4
export VANTEO_WINEPREFIX=${VANTEO_WINEPREFIX:-$(cd "$(dirname "$winerun")/.." && pwd)/build/wineprefix}
mkdir -p "$(dirname "$VANTEO_WINEPREFIX")"

# The services live in the shared prefix under fixed names: one run at a time.
exec 8>"$VANTEO_WINEPREFIX.services.lock"
flock -w 600 8 || {
  echo "FAIL: another run kept the services' lock"
  exit 1
}

# Every Wine call is bounded: nothing here may hang the test run. The lock's descriptor is
# not handed on: a Wine server started here outlives the script and would keep the lock.
run() { timeout 120 "$winerun" "$@" 8>&-; }

work=$(mktemp -d)
cleanup() {
  for name in WatchwellService RenewguardService; do
    run "$probe" remove "$name" >/dev/null 2>&1
  done
  rm -rf "$work"
}
trap cleanup EXIT
for name in WatchwellService RenewguardService; do
  run "$probe" remove "$name" >/dev/null 2>&1
done

# Started from a console instead of by the manager: a hint, and no success.
root="$work/console"
mkdir -p "$root/bin"
cp "$2" "$root/bin/Watchwell.exe"
out=$(run "$root/bin/Watchwell.exe" 2>&1 | tr -d '\r')
code=$?
[ "$code" -ne 0 ] && grep -qF "/CONSOLE" <<<"$out" && pass "no switch from a console: hint, exit $code" ||
  fail "no switch from a console: exit $code, '$out'"

# Installs, drives and removes one program; checks the registration through the manager.
# Usage: service_life <exe> <root> <product> <service name> <class> <display name>
#                     <install switches> <expected install output> <uninstall switches>
#                     <expected uninstall output>
service_life() {
  local exe=$1 root=$2 product=$3 name=$4 class=$5 display=$6
  local install_switches=$7 install_out=$8 uninstall_switches=$9 uninstall_out=${10}
  mkdir -p "$root/bin"
  cp "$exe" "$root/bin/$product.exe"
  local program="$root/bin/$product.exe" out code

  # shellcheck disable=SC2086
  out=$(run "$program" $install_switches 2>&1 | tr -d '\r')
  code=$?
  [ $code -eq 0 ] && [ "$out" == "$install_out" ] && pass "$product $install_switches" ||
    fail "$product $install_switches: exit $code, output '$out'"

  local config expected_path
  config=$(run "$probe" config "$name" | tr -d '\r')
  expected_path="Z:$(echo "$program" | sed 's|/|\\|g')"
  [[ "$expected_path" == *" "* ]] && expected_path="\"$expected_path\""
  for line in "type=272" "start=2" "error=1" "path=$expected_path" "group=" "display=$display" \
    "dependencies="; do
    grep -qxF -- "$line" <<<"$config" && pass "$name registered with $line" ||
      fail "$name registration lacks '$line': $config"
  done
  grep -qxE "account=(|LocalSystem)" <<<"$config" && pass "$name runs as local system" ||
    fail "$name account: $config"
  # The services console and "sc qc" say what the service is.
  local described="description=Lê as bases de dados Firebird do ponto de venda e envia as empresas ativas"
  [ "$product" = Renewguard ] && described="description=Instala o novo executável do Renewell deixado em downloads\\bin"
  grep -qF -- "$described" <<<"$config" && pass "$name is described" || fail "$name description: $config"
  # Restarted a minute after its first and second failure. Wine's manager accepts the setting
  # but cannot answer it back (ERROR_INVALID_LEVEL); a Windows manager answers it.
  local recovery
  recovery=$(run "$probe" recovery "$name" | tr -d '\r')
  if [ "$recovery" == "reset=86400 actions=restart/60000,restart/60000,none/0 noncrash=1" ]; then
    pass "$name restarts after its first and second failure"
  elif [ "$recovery" == "unsupported (124)" ]; then
    pass "$name recovery registered (this manager cannot tell it back)"
  else
    fail "$name recovery: '$recovery'"
  fi

  # Event Viewer shows the service's reports as written: its event source names the program,
  # which holds the one message, just the text.
  local source sample="Serviço parado às 10:00 (100% <ok>)"
  source=$(run "$probe" eventsource "$name" "$sample" | tr -d '\r')
  [ "$source" == "$(printf 'file=Z:%s\ntypes=7\nmessage=%s' "$(echo "$program" | sed 's|/|\\|g')" "$sample")" ] &&
    pass "$name is an event source with the program's messages" || fail "$name event source: '$source'"

  # A second registration fails with the framework's message and a failing exit code.
  out=$(run "$program" /INSTALL /SILENT 2>&1 | tr -d '\r')
  code=$?
  [ $code -ne 0 ] && [[ "$out" == "Service \"$display\" failed to install with error: "* ]] &&
    pass "$product: a second /INSTALL fails (exit $code)" || fail "$product second /INSTALL: exit $code, '$out'"

  for step in "start RUNNING foi iniciado" "pause PAUSED foi pausado" "continue RUNNING foi continuado" \
    "stop STOPPED foi parado"; do
    read -r request state text <<<"$step"
    out=$(run "$probe" "$request" "$name" 30 | tr -d '\r')
    [ "$out" == "$state" ] && pass "$name $request reaches $state" || fail "$name $request: '$out'"
    wait_entry "$root" "$product" "$text" 20 && pass "$name $request logged" || fail "$name $request not logged"
  done
  # The install, the refused second install and the service process each end with it.
  wait_entry "$root" "$product" "foi destruído" 20 3 || fail "$name: the service process did not end"

  # shellcheck disable=SC2086
  out=$(run "$program" $uninstall_switches 2>&1 | tr -d '\r')
  code=$?
  [ $code -eq 0 ] && [ "$out" == "$uninstall_out" ] && pass "$product $uninstall_switches" ||
    fail "$product $uninstall_switches: exit $code, output '$out'"
  run "$probe" state "$name" >/dev/null 2>&1 && fail "$name still registered" || pass "$name removed"
  source=$(run "$probe" eventsource "$name" x | tr -d '\r')
  [ "$source" == "absent" ] && pass "$name's event source removed" || fail "$name event source left: '$source'"

  local c="$class." n=$name
  expect_entries "$root" "$product" "$product entries of install, service run and uninstall" "$class\." \
    "(i) ${c}ServiceCreate: O serviço $n foi criado" \
    "(!) ${c}ServiceBeforeInstall: Serviço $n será instalado" \
    "(!) ${c}ServiceAfterInstall: O serviço $n foi instalado" \
    "(i) ${c}ServiceDestroy: O serviço $n foi destruído" \
    "(i) ${c}ServiceCreate: O serviço $n foi criado" \
    "(!) ${c}ServiceBeforeInstall: Serviço $n será instalado" \
    "(i) ${c}ServiceDestroy: O serviço $n foi destruído" \
    "(i) ${c}ServiceCreate: O serviço $n foi criado" \
    "(!) ${c}ServiceStart: O serviço $n foi iniciado" \
    "(!) ${c}ServicePause: O serviço $n foi pausado" \
    "(!) ${c}ServiceContinue: O serviço $n foi continuado" \
    "(!) ${c}ServiceStop: O serviço $n foi parado" \
    "(i) ${c}ServiceDestroy: O serviço $n foi destruído" \
    "(i) ${c}ServiceCreate: O serviço $n foi criado" \
    "(!) ${c}ServiceBeforeUninstall: O serviço $n será desinstalado" \
    "(!) ${c}ServiceAfterUninstall: O serviço $n foi desinstalado" \
    "(i) ${c}ServiceDestroy: O serviço $n foi destruído"
}

service_life "$2" "$work/plain" Watchwell WatchwellService TWatchwellService \
  "Tankora® Vanteo - Watchwell (Monitor de informações)" \
  "/INSTALL" "Service installed successfully" "/UNINSTALL /SILENT" ""
service_life "$3" "$work/with blank" Renewguard RenewguardService TRenewguardService \
  "Tankora® Vanteo - Renewguard (Atualizador exclusivo do Renewell)" \
  "-install -silent" "" "/Uninstall" "Service uninstalled successfully"

# A log that cannot be written (a file where the logs folder should be) stops nothing: the
# service installs, starts, pauses, continues, stops and uninstalls; the lost entries reach
# the event log once (Wine shows the event log on its debug channel).
root="$work/no log"
mkdir -p "$root/bin"
cp "$3" "$root/bin/Renewguard.exe"
echo "not a folder" >"$root/logs"
run "$root/bin/Renewguard.exe" /INSTALL /SILENT >/dev/null 2>&1 && pass "installed without a log" ||
  fail "install without a log"
for step in "start RUNNING" "pause PAUSED" "continue RUNNING" "stop STOPPED"; do
  read -r request state <<<"$step"
  out=$(run "$probe" "$request" RenewguardService 30 | tr -d '\r')
  [ "$out" == "$state" ] && pass "without a log, $request reaches $state" ||
    fail "without a log, $request: '$out'"
done
run "$root/bin/Renewguard.exe" /UNINSTALL /SILENT >/dev/null 2>&1 && pass "uninstalled without a log" ||
  fail "uninstall without a log"
# Wine's event log is its debug channel: the text (err:eventlog), the source and the message
# (fixme:advapi, the calls' arguments).
out=$(
  export WINEDEBUG=-all,err+eventlog,fixme+advapi
  run "$root/bin/Renewguard.exe" /RUNONCE 2>"$root/err.txt" | tr -d '\r'
)
code=$?
reports=$(grep -c "err:eventlog.*gravado.*Unable to create directory" "$root/err.txt")
[ $code -ne 0 ] && [ "$reports" -eq 1 ] && pass "/RUNONCE without a log: exit $code, the failure told once" ||
  fail "/RUNONCE without a log: exit $code, $reports report(s): $(cat "$root/err.txt")"
sources=$(grep -o 'RegisterEventSourceW ((null),L"[^"]*")' "$root/err.txt" | sort -u)
[ "$sources" == 'RegisterEventSourceW ((null),L"RenewguardService")' ] &&
  grep -qE 'ReportEventW \([0-9A-Fa-f]+,0x0001,0x0000,0x00000001,' "$root/err.txt" &&
  pass "the failure is reported under RenewguardService as message 1" ||
  fail "event source or message of the report: $(grep -E 'EventSource|ReportEvent' "$root/err.txt")"
# Read back with the event-log API, as Event Viewer reads it. Wine's event log keeps no record
# at all (its reading functions answer an empty log), which the debug channel above stands in for.
events=$(run "$probe" events RenewguardService | tr -d '\r')
if grep -qE '^error 1 O log não pôde ser gravado: EInOutError: Unable to create directory' <<<"$events"; then
  pass "the report read back from the event log"
elif [ "$events" == "no records" ]; then
  pass "the event log keeps no records here (Wine); the report was checked on its debug channel"
else
  fail "the report is not in the event log: '$events'"
fi
grep -qE '^\(i\) [0-9:.]+ \| [0-9.]+ \| \([0-9]+\) TRenewguardService.ServiceCreate: O serviço RenewguardService foi criado$' <<<"$out" &&
  grep -q "EXECUÇÃO INICIADA" <<<"$out" && pass "/RUNONCE without a log: the console still shows the entries" ||
  fail "/RUNONCE without a log: the console lacks the entries: $out"

# Levelling None: the creation entry precedes the log settings; nothing after it is written.
root="$work/quiet"
mkdir -p "$root/bin"
cp "$2" "$root/bin/Watchwell.exe"
printf '[LOG]\r\nLevelling=3\r\n' >"$root/bin/Vanteo.ini"
run "$root/bin/Watchwell.exe" /INSTALL /SILENT >/dev/null 2>&1 || fail "quiet install"
run "$root/bin/Watchwell.exe" /UNINSTALL /SILENT >/dev/null 2>&1 || fail "quiet uninstall"
expect_entries "$root" Watchwell "Levelling None writes only the creation entries" "" \
  "(i) TWatchwellService.ServiceCreate: O serviço WatchwellService foi criado" \
  "(i) TWatchwellService.ServiceCreate: O serviço WatchwellService foi criado"

for product in Watchwell Renewguard; do
  root="$work/once-$product"
  mkdir -p "$root/bin"
  [ $product == Watchwell ] && cp "$2" "$root/bin/$product.exe" || cp "$3" "$root/bin/$product.exe"
  run "$root/bin/$product.exe" /RUNONCE >"$root/out.txt" 2>/dev/null
  code=$?
  expect_runonce $code "$root" $product
  expect_console_is_log "$product /RUNONCE shows the log's lines on a redirected console" "$root/out.txt" \
    "$root" $product
done
# Nothing staged is Renewguard's usual run: it says where it looked and succeeds.
staging="Z:$(echo "$root/downloads/bin" | sed 's|/|\\|g')"
[ $code -eq 0 ] && grep -qF "TInstallRenewellTask.DoExecute: Nenhum Renewell novo em $staging" "$root/out.txt" &&
  grep -qF "EXECUÇÃO CONCLUÍDA COM SUCESSO" "$root/out.txt" && pass "nothing staged: exit 0, the folder named" ||
  fail "nothing staged: exit $code, $(cat "$root/out.txt")"
# On a real console (a terminal) the accents show as they are.
rm -rf "$root/logs"
# Wide enough that Wine's console does not wrap the lines.
script -qefc "stty cols 400; timeout 120 '$winerun' '$root/bin/Renewguard.exe' /RUNONCE" /dev/null </dev/null 8>&- \
  >"$root/tty.txt" 2>&1
grep -qF "TRenewguardService.ServiceCreate: O serviço RenewguardService foi criado" "$root/tty.txt" &&
  grep -qF "EXECUÇÃO CONCLUÍDA COM SUCESSO ***" "$root/tty.txt" && pass "/RUNONCE on a terminal shows the accents" ||
  fail "/RUNONCE on a terminal: $(cat -v "$root/tty.txt" | head -20)"

# Old daily files go at the day's first entry, and nothing else does.
root="$work/retention"
mkdir -p "$root/bin"
cp "$3" "$root/bin/Renewguard.exe"
seed_old_logs "$root" Renewguard
run "$root/bin/Renewguard.exe" /RUNONCE >/dev/null 2>&1
expect_retention "a run removes only the program's own daily files older than 30 days" "$root" Renewguard

# /CONSOLE runs the service in the foreground until Ctrl+C (Wine turns SIGINT into it).
root="$work/foreground"
mkdir -p "$root/bin"
cp "$2" "$root/bin/Watchwell.exe"
"$winerun" "$root/bin/Watchwell.exe" /CONSOLE >"$root/out.txt" 2>"$root/err.txt" 8>&- &
pid=$!
(sleep 60; kill -KILL "$pid") >/dev/null 2>&1 8>&- &
watchdog=$!
wait_entry "$root" Watchwell "foi iniciado" 30 && pass "/CONSOLE starts the service" || fail "/CONSOLE did not start"
kill -INT "$pid"
wait "$pid"
code=$?
kill "$watchdog" 2>/dev/null
[ $code -eq 0 ] && wait_entry "$root" Watchwell "foi destruído" 1 && pass "/CONSOLE stops on Ctrl+C" ||
  fail "/CONSOLE after Ctrl+C: exit $code"
expect_console_is_log "/CONSOLE shows the log's lines on the console" "$root/out.txt" "$root" Watchwell

[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
