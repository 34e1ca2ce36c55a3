#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix, quietly. The prefix is
# made on first use (under a lock, since tests may start in parallel).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${VANTEO_WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(command -v wine64 || command -v wine)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# Keep the Wine server alive between test programs: starting it costs more than a test.
wineserver -p 30 >/dev/null 2>&1 || true
exec "$wine" "$@"
