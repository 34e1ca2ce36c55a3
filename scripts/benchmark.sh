#!/usr/bin/env bash
# Builds the POSIX release build and runs the database benchmark (1,000 companies through
# TQuery against the client API by hand) on the Firebird server on loopback.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset posix-release >/dev/null
cmake --build --preset posix-release --target vanteo_firebird_benchmark -j "$(nproc)"
scripts/firebird.sh run build/posix-release/tests/integration/firebird/benchmark/vanteo_firebird_benchmark "$@"
