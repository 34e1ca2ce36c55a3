#!/usr/bin/env bash
# Configures and builds both builds: build/posix (debug, sanitizers) and build/windows (the .exe files).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
for preset in posix windows; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done
