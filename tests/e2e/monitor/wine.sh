#!/usr/bin/env bash
# Usage: wine.sh <wine-run.sh> <Watchwell.exe> <WebServicesStandIn> <ScramblePassword.exe> <scmprobe.exe>
#                <placeholder fbclient.dll> <programs folder> <suite version> <stand-in port> <work folder>
#                <fbclient.dll of the other width> <the program's width> <the other width>
# The real Watchwell.exe as a service of Wine's Service Control Manager, in an installation
# whose folders have blanks and accents: the three databases on the Firebird server reached
# through the test-only forwarding fbclient.dll (as wide as the program) in the point-of-sale
# bin folder, with a fbclient.dll of the other width in the TKSOA folder ahead of it that the
# program passes over with a Warning, the suite's services and
# TKSOA (a quoted registration with a blank and an argument, TKSOA.INI beside it) registered
# with the manager, and the stand-in monitoring service on the build's Debug address (the
# manager starts services without the test's environment). Started, the service posts right
# away; the stored body is expected.json, the same as the POSIX build's, and the run ends with
# the error banner (one database could not be read); then it stops cleanly.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
wine=$1 watchwell=$2 standin=$3 scramble=$4 probe=$5 placeholder=$6 programs=$7 suite=$8 port=$9 work=${10}
wide_client=${11} width=${12} other_width=${13}
services=(WatchwellService DatawellService FetchwellService RenewellService svcTKSOA)
prefix=${VANTEO_WINEPREFIX:-$repo/build/wineprefix}

[ -x "$standin" ] || { echo "FAIL: the stand-in web services program is missing at $standin: build the posix preset first" >&2; exit 1; }
remove_services() {
  for service in "${services[@]}"; do
    timeout 90 "$wine" "$probe" remove "$service" >/dev/null 2>&1
  done
}
# The prefix's Windows folder holds the installation's TKWin.ini while the test runs.
windows_tkwin=$prefix/drive_c/windows/TKWin.ini
restore_tkwin() {
  rm -f "$windows_tkwin"
  [ -e "$work/TKWin.ini.saved" ] && mv "$work/TKWin.ini.saved" "$windows_tkwin"
  return 0
}
cleanup() {
  remove_services
  stop_standin
  restore_tkwin
  drop_databases
}
native() { local path=${1//\//\\}; echo "Z:$path"; }

rm -rf "$work"
mkdir -p "$work"
trap cleanup EXIT
remove_services # left behind by a run that was killed
make_databases wine || { echo "FAIL: could not make the databases (scripts/firebird.sh start?)" >&2; exit 1; }

site="$work/Posto São João"
bin="$site/Vanteo/bin"
pos="$site/Tankora POS"
mkdir -p "$bin" "$pos/TKSOA" "$pos/bin"
cp "$watchwell" "$bin/Watchwell.exe"
cp "$placeholder" "$pos/bin/fbclient.dll"
cp "$wide_client" "$pos/TKSOA/fbclient.dll"
for program in Datawell.exe Fetchwell.exe Renewell.exe Steerwell.exe; do
  cp "$programs/$program" "$bin/"
done
cp "$programs/TKSOA.EXE" "$pos/TKSOA/"
printf '[GERAL]\r\nVersaoNfe=4.00\r\n' >"$pos/TKSOA/TKSOA.INI"
write_vanteo_ini "$bin/Vanteo.ini" "$wine" "$scramble" || { echo "FAIL: Vanteo.ini" >&2; exit 1; }
[ -e "$windows_tkwin" ] && mv "$windows_tkwin" "$work/TKWin.ini.saved"
write_windows_tkwin "$windows_tkwin" "$(native "$pos")"
write_tkwin "$pos/config/TKWin.ini"

timeout 90 "$wine" "$bin/Watchwell.exe" /INSTALL /SILENT || fail "Watchwell /INSTALL"
register() { timeout 90 "$wine" sc create "$1" binPath= "$2" >/dev/null || fail "register $1"; }
register DatawellService "$(native "$bin")\\Datawell.exe"
register FetchwellService "\"$(native "$bin")\\Fetchwell.exe\" /service"
register RenewellService "$(native "$bin")\\Renewell.exe"
register svcTKSOA "\"$(native "$pos")\\TKSOA\\TKSOA.EXE\" /service"

reports="$work/web.sqlite3"
start_standin "$standin" "$reports" "$port" "$work/standin.out" ||
  { echo "FAIL: the stand-in did not start on port $port (is another one running there?)" >&2; exit 1; }

logs="$site/Vanteo/logs/Watchwell"
before=$(local_now)
started=0
for attempt in 1 2 3; do
  # A registration removed just before may take the manager a moment to let go of.
  timeout 60 "$wine" "$probe" start WatchwellService >/dev/null && { started=1; break; }
  sleep 2
done
check "the service starts" test $started -eq 1
for _ in $(seq 240); do
  [ "$(report_count "$reports")" -ge 1 ] && break
  sleep 0.5
done
after=$(local_now)
check "right after its start it posts once" test "$(report_count "$reports")" -eq 1
check "the stored body is the expected one" body_matches "$(last_report "$reports")" "$suite" "$before" "$after"
for _ in $(seq 100); do
  log_entries "$logs" | grep -qE 'EXECUÇÃO (CONCLUÍDA|FINALIZADA)' && break
  sleep 0.2
done
check "the run ends with the error banner: a database was not read" \
  grep -qF 'TAREFA DE MONITORAR DADOS - EXECUÇÃO FINALIZADA COM ERRO' <(log_entries "$logs")
check "an Error says how many databases were not read" \
  grep -qxF '(x) TMonitorController.DoExecute: 1 das 3 bases de dados configuradas não puderam ser lidas: as empresas das demais são enviadas e a execução termina com erro' <(log_entries "$logs")
check "the failing database is an Error entry" \
  grep -qE '^\(x\) TMonitorController.SetEmpresa: Erro ao ler a base de dados .*; as demais empresas dela foram ignoradas: EConvertError: Invalid version - aj\.us\.te\._d$' <(log_entries "$logs")
check "the client library of the other width in the TKSOA folder is passed over with a Warning" \
  grep -qE "^\(!\) TConnection.Connect: Biblioteca cliente ignorada: .*TKSOA.fbclient\.dll is a $other_width library; this program is $width and loads only $width libraries\$" <(log_entries "$logs")
# Loosely under Wine, which renders every file as its user's: the library in use, that accounts
# other than the system's own can change, is a Warning naming it.
check "the client library in use, which others can change, is a Warning naming it" \
  grep -qE '^\(!\) TMonitorController.DoExecute: A biblioteca cliente .*Tankora POS.bin.fbclient\.dll pode ser alterada por outras contas além de SYSTEM, Administradores e TrustedInstaller: ' <(log_entries "$logs")
stop_service() { timeout 90 "$wine" "$probe" stop WatchwellService >/dev/null; }
check "the service stops" stop_service
check "it is stopped" test "$(timeout 60 "$wine" "$probe" state WatchwellService 2>/dev/null | tr -d '\r')" = STOPPED
check "its stop is logged" grep -qF '(!) TWatchwellService.ServiceStop: O serviço WatchwellService foi parado' \
  <(log_entries "$logs")

if [ $failures -ne 0 ]; then
  echo "--- Watchwell log" >&2
  log_entries "$logs" | tail -60 >&2
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
