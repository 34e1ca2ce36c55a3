#!/usr/bin/env bash
# Usage: posix.sh <Watchwell> <WebServicesStandIn> <ScramblePassword> <programs folder> <suite version> <work folder>
# The real Watchwell /RUNONCE of the POSIX build in an installation whose folders have blanks
# and accents: three databases on the Firebird server, the suite's services and TKSOA (a
# quoted registration with a blank and an argument, TKSOA.INI beside it) in the stand-in
# service manager, and the stand-in monitoring service on a free port. In order:
#   - an installation that cannot be found posts nothing: an Error names the file, exit 1;
#   - an installation whose TKWin.ini lists no database posts an empty list, exit 0;
#   - the three databases: the stored body is expected.json (the failing database and the
#     repeated company left out), and the run ends with the error banner (exit 1): a
#     database was not read;
#   - the service down, then answering 500: the error banner, an Error entry, exit 1, nothing
#     stored;
#   - the next run, with the failing database gone from the server, posts fresh data and
#     still fails; with it gone from TKWin.ini too, the run ends with the success banner;
#   - databases none of which can be read post nothing.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
watchwell=$1 standin=$2 scramble=$3 programs=$4 suite=$5 work=$6

rm -rf "$work"
mkdir -p "$work"
trap 'stop_standin; drop_databases' EXIT
make_databases posix || { echo "FAIL: could not make the databases (scripts/firebird.sh start?)" >&2; exit 1; }

site="$work/Posto São João"
bin="$site/Vanteo/bin"
pos="$site/Tankora POS"
mkdir -p "$bin" "$pos/TKSOA" "$work/windows" "$work/no windows" "$work/windows without databases"
cp "$watchwell" "$bin/Watchwell"
for program in Datawell.exe Fetchwell.exe Renewell.exe Steerwell.exe Watchwell.exe; do
  cp "$programs/$program" "$bin/"
done
cp "$programs/TKSOA.EXE" "$pos/TKSOA/"
printf '[GERAL]\r\nVersaoNfe=4.00\r\n' >"$pos/TKSOA/TKSOA.INI"
write_vanteo_ini "$bin/Vanteo.ini" "" "$scramble" || { echo "FAIL: Vanteo.ini" >&2; exit 1; }
write_windows_tkwin "$work/windows/TKWin.ini" "$pos"
write_tkwin "$pos/config/TKWin.ini"
# Another installation, whose TKWin.ini lists no database.
write_windows_tkwin "$work/windows without databases/TKWin.ini" "$work/empty pos"
mkdir -p "$work/empty pos/config"
printf '[BDadosConfig]\r\nBDadosPadrao=Principal\r\n[BDados]\r\n' >"$work/empty pos/config/TKWin.ini"
# Renewguard is not installed.
cat >"$work/services.txt" <<EOF
DatawellService|Datawell|running|auto|$bin/Datawell.exe
FetchwellService|Fetchwell|running|auto|"$bin/Fetchwell.exe" -s
WatchwellService|Watchwell|running|auto|$bin/Watchwell.exe
RenewellService|Renewell|stopped|auto|$bin/Renewell.exe
svcTKSOA|TKSOA|running|auto|"$pos/TKSOA/TKSOA.EXE" -s
EOF

reports="$work/web.sqlite3"
start_standin "$standin" "$reports" 0 "$work/standin.out" || { echo "FAIL: the stand-in did not start" >&2; exit 1; }
logs="$site/Vanteo/logs/Watchwell"
mark=0
# Usage: watchwell <windows folder> <monitoring base address>; sets code.
watchwell() {
  mark=$(log_entries "$logs" | wc -l)
  WINDIR=$1 VANTEO_SERVICES="$work/services.txt" VANTEO_DEBUG_BASE_URL=$2 timeout 300 "$bin/Watchwell" /RUNONCE \
    >>"$work/watchwell.out" 2>&1
  code=$?
}
runlog() { log_entries "$logs" | tail -n +$((mark + 1)); }
banner() { runlog | grep -c "TAREFA DE MONITORAR DADOS - EXECUÇÃO $1"; }

watchwell "$work/no windows" "$standin_url"
check "no installation: exit 1" test $code -eq 1
check "no installation: the error banner" test "$(banner 'FINALIZADA COM ERRO')" -eq 1
check "no installation: an Error names the file" \
  grep -qxF "(x) TMonitorController.DoExecute: A instalação do ponto de venda não foi encontrada: o arquivo $work/no windows/TKWin.ini não foi encontrado; nada foi enviado à monitoria" <(runlog)
check "no installation: nothing is stored" test "$(report_count "$reports")" -eq 0

watchwell "$work/windows without databases" "$standin_url"
check "without databases: exit 0" test $code -eq 0
check "without databases: the success banner" test "$(banner 'CONCLUÍDA COM SUCESSO')" -eq 1
check "without databases: a Warning says so" grep -qE '^\(!\) TMonitorController.DoExecute: Nenhuma base de dados' <(runlog)
check "without databases: an empty list is stored" \
  test "$(last_report "$reports")" = '{"ownsObjects":true,"listHelper":[0],"items":[]}'

before=$(local_now)
watchwell "$work/windows" "$standin_url"
after=$(local_now)
check "three databases, one not read: exit 1" test $code -eq 1
check "three databases, one not read: the error banner" test "$(banner 'FINALIZADA COM ERRO')" -eq 1
check "three databases, one not read: an Error says so" \
  grep -qxF '(x) TMonitorController.DoExecute: 1 das 3 bases de dados configuradas não puderam ser lidas: as empresas das demais são enviadas e a execução termina com erro' <(runlog)
check "three databases: the stored body is the expected one" body_matches "$(last_report "$reports")" "$suite" \
  "$before" "$after"
first_body=$(last_report "$reports")
check "the failing database is an Error entry" \
  grep -qE '^\(x\) TMonitorController.SetEmpresa: Erro ao ler a base de dados .*; as demais empresas dela foram ignoradas: EConvertError: Invalid version - aj\.us\.te\._d$' <(runlog)
check "the repeated company is left out" grep -qxF '( ) TMonitorController.AddEmpresas: Já estava add' <(runlog)
check "each company's versions are logged" \
  test "$(runlog | grep -c 'TMonitorController.SetEmpresa: Carregando versão do Renewguard')" -eq 5

stored=$(report_count "$reports")
for failure in down 500; do
  if [ $failure = down ]; then address=http://127.0.0.1:1; else address=$standin_url/standin/status/500; fi
  watchwell "$work/windows" "$address"
  check "service $failure: exit 1" test $code -eq 1
  check "service $failure: the error banner" test "$(banner 'FINALIZADA COM ERRO')" -eq 1
  check "service $failure: the failure is an Error entry" \
    grep -qF "(x) TMonitorController.SendData: Os dados não foram entregues à monitoria ($address/api/Monitoramento/Empresas): Error on request: " \
    <(runlog)
  check "service $failure: nothing is stored" test "$(report_count "$reports")" -eq "$stored"
done
check "the 500 answer is named" grep -qF "500" <(runlog | grep SendData)

drop_database "${databases[1]}"
before=$(local_now)
watchwell "$work/windows" "$standin_url"
after=$(local_now)
check "the next run: exit 1" test $code -eq 1
check "the next run: fresh data is stored" body_matches "$(last_report "$reports")" "$suite" "$before" "$after"
check "the next run: a new report" test "$(report_count "$reports")" -eq $((stored + 1))
check "the next run: not the first run's body" test "$(last_report "$reports")" != "$first_body"
check "a database that cannot be read is an Error entry" \
  grep -qE '^\(x\) TMonitorController.SetEmpresa: A base de dados .* não pôde ser lida: EFirebirdError: ' <(runlog)

# Every database the installation lists is read: the success banner.
mv "$pos/config/TKWin.ini" "$work/TKWin.ini.three"
printf '[BDados]\r\nTerceira=localhost:%s\r\nPrincipal=localhost:%s\r\n[BDadosConfig]\r\nBDadosPadrao=Principal\r\n' \
  "${databases[2]}" "${databases[0]}" >"$pos/config/TKWin.ini"
before=$(local_now)
watchwell "$work/windows" "$standin_url"
after=$(local_now)
check "every database read: exit 0" test $code -eq 0
check "every database read: the success banner" test "$(banner 'CONCLUÍDA COM SUCESSO')" -eq 1
check "every database read: the stored body is the expected one" \
  body_matches "$(last_report "$reports")" "$suite" "$before" "$after"
mv "$work/TKWin.ini.three" "$pos/config/TKWin.ini"

# Databases configured, none of which can be read: no empty list goes to the service.
for database in "${databases[@]}"; do drop_database "$database"; done
stored=$(report_count "$reports")
watchwell "$work/windows" "$standin_url"
check "no database readable: exit 1" test $code -eq 1
check "no database readable: the error banner" test "$(banner 'FINALIZADA COM ERRO')" -eq 1
check "no database readable: nothing is stored" test "$(report_count "$reports")" -eq "$stored"
check "no database readable: an Error entry says so" \
  grep -qE '^\(x\) TMonitorController.DoExecute: Nenhuma das 3 bases de dados configuradas pôde ser lida' <(runlog)

if [ $failures -ne 0 ]; then
  echo "--- Watchwell log" >&2
  log_entries "$logs" | tail -60 >&2
  echo "--- Watchwell output" >&2
  tail -20 "$work/watchwell.out" >&2
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
