#!/usr/bin/env bash
# Configures and builds both builds: build/posix (debug, sanitizers) and build/windows (the .exe files,
# built for testing). With preset names as arguments, those instead (windows-product: the product).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(posix windows)
for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done
