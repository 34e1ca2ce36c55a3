#!/usr/bin/env bash
# Usage: product.sh <wine-run.sh> <product Watchwell.exe> <WebServicesStandIn> <work folder>
# The product build (VANTEO_TEST_BUILD off) ignores VANTEO_DEBUG_BASE_URL: with Environment=0
# it reports to the Debug address it was built with, never to the one the variable names.
set -u
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
wine=$1 watchwell=$2 standin=$3 work=$4

rm -rf "$work"
bin="$work/Vanteo/bin"
mkdir -p "$bin"
cp "$watchwell" "$bin/Watchwell.exe"
printf '[GENERAL]\r\nEnvironment=0\r\n' >"$bin/Vanteo.ini"
trap stop_standin EXIT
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
