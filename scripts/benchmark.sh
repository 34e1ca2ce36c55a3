#!/usr/bin/env bash
# Builds the POSIX release build and runs the database benchmarks on the Firebird server on
# loopback:
#   scripts/benchmark.sh [query|monitor] [benchmark options...]
#   query     1,000 companies through TQuery against the client API by hand
#   monitor   a monitoring run over 3 databases of 1,000 companies against the company
#             statements alone, posting to the stand-in web services (started here on a free
#             port); prints the run's cost as a multiple of the statements alone
# Without a name, both.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
which=(query monitor)
case "${1:-}" in query | monitor) which=("$1"); shift ;; esac
build=build/posix-release
cmake --preset posix-release >/dev/null
cmake --build --preset posix-release -j "$(nproc)" \
  --target vanteo_firebird_benchmark vanteo_monitor_benchmark WebServicesStandIn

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

for name in "${which[@]}"; do
  echo "=== $name"
  case $name in
  query) scripts/firebird.sh run "$build/tests/integration/firebird/benchmark/vanteo_firebird_benchmark" "$@" ;;
  monitor) monitor "$@" ;;
  esac
done
