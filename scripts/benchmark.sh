#!/usr/bin/env bash
# Builds the POSIX release build and runs the database benchmarks on the Firebird server on
# loopback:
#   scripts/benchmark.sh [query|monitor] [benchmark options...]
#   query     1,000 companies through TQuery against the client API by hand
#   monitor   a monitoring run over 3 databases of 1,000 companies against the company
#             statements alone, posting to the stand-in web services (started here on a free
#             port); prints the run's cost as a multiple of the statements alone
#   dashboard [installations] [reports]
#             the stand-in's dashboard "/" over a fleet stored straight into its SQLite file
#             (default 5,000 installations, one head office each, 50 reports each): time to
#             first byte, whole time and size of the page, three rounds, loopback only
# Without a name, query and monitor.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
which=(query monitor)
case "${1:-}" in query | monitor | dashboard) which=("$1"); shift ;; esac
build=build/posix-release
targets=(vanteo_firebird_benchmark vanteo_monitor_benchmark WebServicesStandIn)
[ "${which[*]}" != dashboard ] || targets=(WebServicesStandIn)
cmake --preset posix-release >/dev/null
cmake --build --preset posix-release -j "$(nproc)" --target "${targets[@]}"

monitor() (
  work=$(mktemp -d)
  "$build/tools/WebServicesStandIn/WebServicesStandIn" --port 0 --database "$work/web.sqlite3" >"$work/standin.out" 2>&1 &
  pid=$!
  trap 'kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
  url=
  for _ in $(seq 100); do
    url=$(sed -n 's/^Listening on //p' "$work/standin.out")
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { cat "$work/standin.out" >&2; exit 1; }
  # The sink answers 200 at once (the run's own cost); the service checks and stores each list.
  VANTEO_BENCHMARK_SINK=$url/standin/status/200 VANTEO_BENCHMARK_SERVICE=$url \
    scripts/firebird.sh run "$build/tests/integration/firebird/benchmark/vanteo_monitor_benchmark" "$@"
)

# Starts the stand-in on a free loopback port over the file $1; sets url and pid.
start_standin() {
  "$build/tools/WebServicesStandIn/WebServicesStandIn" --port 0 --database "$1" >"$1.out" 2>&1 &
  pid=$!
  url=
  for _ in $(seq 100); do
    url=$(sed -n 's/^Listening on //p' "$1.out")
    [ -n "$url" ] && return 0
    sleep 0.1
  done
  cat "$1.out" >&2
  return 1
}

# The fleet: installation k has the head office "kkkkkkkk/0001-00" and reports k, k + n, ...;
# the last round of reports arrived within the last minutes, so none is silent.
fill_fleet() {
  local database=$1 installations=$2 reports=$3
  local total=$((installations * reports))
  sqlite3 "$database" >/dev/null <<SQL
PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < $total)
INSERT INTO reports (id, request_id, received_at, client, body, company_count)
SELECT i + 1, 0, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d seconds', ($total - i) / $installations * 600)),
       '127.0.0.1', '{}', 1 FROM n;
INSERT INTO companies SELECT id, 0, 1, '2026-01-01T08:00:00.000Z',
       printf('Posto %d Ltda', (id - 1) % $installations), printf('%08d/0001-00', (id - 1) % $installations),
       '', 'Campinas', 'SP', 'M', printf('%08d/0001-00', (id - 1) % $installations), '25.1.0', '9.0.3',
       '4.00', '', '2099-01-31T00:00:00.000Z', '1899-12-30T00:00:00.000Z', '25.1.A',
       '9.0.3', CASE WHEN (id - 1) % 7 = 0 THEN '9.0.1' ELSE '9.0.3' END, '9.0.3', '9.0.3', '9.0.3', '9.0.3'
  FROM reports;
COMMIT;
SQL
  echo '{"arquivos":[{"versao":"9.0.3.0","categoria":"fetchwell"},{"versao":"9.0.3.0","categoria":"watchwell"}]}' |
    curl -sS --max-time 30 -H 'Content-Type: application/json' --data-binary @- "$url/standin/catalogue" >/dev/null
}

dashboard() (
  installations=${1:-5000} reports=${2:-50}
  work=$(mktemp -d)
  pid=
  trap 'kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
  # The stand-in makes its tables; the fleet goes in while it stands by.
  start_standin "$work/web.sqlite3"
  fill_fleet "$work/web.sqlite3" "$installations" "$reports"
  echo "$installations installations x $reports reports, $(du -h "$work/web.sqlite3" | cut -f1) of SQLite"
  for round in 1 2 3; do
    curl -sS --max-time 300 -o "$work/page.html" \
      -w "round $round: first byte %{time_starttransfer} s, whole page %{time_total} s, %{size_download} bytes, HTTP %{http_code}\n" \
      "$url/"
  done
)

for name in "${which[@]}"; do
  echo "=== $name"
  case $name in
  query) scripts/firebird.sh run "$build/tests/integration/firebird/benchmark/vanteo_firebird_benchmark" "$@" ;;
  monitor) monitor "$@" ;;
  dashboard) dashboard "$@" ;;
  esac
done
