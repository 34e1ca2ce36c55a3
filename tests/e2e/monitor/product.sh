#!/usr/bin/env bash
# Usage: product.sh <wine-run.sh> <product Watchwell.exe> <WebServicesStandIn> <work folder>
# The product build (VANTEO_TEST_BUILD off) ignores VANTEO_DEBUG_BASE_URL: with Environment=0
# it reports to the Debug address it was built with, never to the one the variable names. The
# installation lists no database, so the run has an (empty) list to post.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
wine=$1 watchwell=$2 standin=$3 work=$4
prefix=${VANTEO_WINEPREFIX:-$repo/build/wineprefix}

rm -rf "$work"
bin="$work/Vanteo/bin"
mkdir -p "$bin" "$work/pos/config"
work=$(cd "$work" && pwd)
bin="$work/Vanteo/bin"
cp "$watchwell" "$bin/Watchwell.exe"
printf '[GENERAL]\r\nEnvironment=0\r\n' >"$bin/Vanteo.ini"
printf '[BDados]\r\n' >"$work/pos/config/TKWin.ini"
# The prefix's Windows folder holds the installation's TKWin.ini while the test runs.
"$wine" cmd /c exit >/dev/null 2>&1 # the prefix exists
windows_tkwin=$prefix/drive_c/windows/TKWin.ini
[ -e "$windows_tkwin" ] && mv "$windows_tkwin" "$work/TKWin.ini.saved"
path=${work//\//\\}
write_windows_tkwin "$windows_tkwin" "Z:$path\\pos"
restore() {
  stop_standin
  rm -f "$windows_tkwin"
  [ -e "$work/TKWin.ini.saved" ] && mv "$work/TKWin.ini.saved" "$windows_tkwin"
  return 0
}
trap restore EXIT
start_standin "$standin" "$work/web.sqlite3" 0 "$work/standin.out" || { echo "FAIL: the stand-in did not start" >&2; exit 1; }

VANTEO_DEBUG_BASE_URL=$standin_url timeout 120 "$wine" "$bin/Watchwell.exe" /RUNONCE >/dev/null 2>&1
check "the address in VANTEO_DEBUG_BASE_URL is not used" \
  test "$(sqlite3 "$work/web.sqlite3" "SELECT COUNT(*) FROM requests")" -eq 0
check "the run went to the built Debug address" \
  grep -qE 'TAREFA DE MONITORAR DADOS - EXECUÇÃO CONCLUÍDA|SendData: .*\(http://127\.0\.0\.1:[0-9]+/api/Monitoramento/Empresas\)' \
  <(log_entries "$work/Vanteo/logs/Watchwell")

if [ $failures -ne 0 ]; then
  log_entries "$work/Vanteo/logs/Watchwell" | tail -20 >&2
  echo "$failures check(s) failed" >&2
  exit 1
fi
