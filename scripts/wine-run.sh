#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix, quietly. The prefix is
# made on first use, under a lock, and nothing runs in it before it is complete: Wine's own
# processes (services.exe and friends) started by a test program instead would keep that
# program's output open and a test runner would wait for it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${VANTEO_WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# The test-only fbclient.dll (tools/fbclient) that forwards to Linux's Firebird client. It must
# be known before the prefix's server starts, or services Wine's manager starts miss it.
export WINEDLLPATH=${WINEDLLPATH:+$WINEDLLPATH:}$here/build/windows/tools/fbclient/builtin
wine=$(command -v wine64 || command -v wine)
# Nothing started here keeps the lock's descriptor: Wine's server outlives this script.
if [ ! -f "$WINEPREFIX/.vanteo-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.vanteo-ready" ]; then
      "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
      # wineboot returns before the prefix's set-up has finished (a service registered
      # meanwhile can be lost): wait until Wine's processes have ended, within bounds.
      timeout 120 wineserver -w </dev/null >/dev/null 2>&1 9>&- || true
      # Then a server that stays, with Wine's own processes started here, quietly: were a
      # test program to start them, they would hold its output open after it ended.
      wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
      "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
      touch "$WINEPREFIX/.vanteo-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
# A ready prefix whose server has ended (a restarted machine or session) gets one the same way
# ("wineserver -p" answers non-zero when one runs). Else each command would start a server
# that ends seconds after it, and every new server starts Wine's service manager afresh,
# which starts every automatic service.
elif wineserver -p </dev/null >/dev/null 2>&1; then
  "$wine" wineboot </dev/null >/dev/null 2>&1 || true
fi
exec "$wine" "$@"
