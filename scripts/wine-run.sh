#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix, quietly. The product is
# 32-bit: the prefix is Wine's usual 64-bit one, which runs 32-bit programs through its 32-bit
# side (wine32:i386, as 64-bit Windows does, with C:\windows\syswow64 as their system folder).
# On a machine that cannot run 32-bit code at all the test build is 64-bit (cmake/mingw-w64.cmake)
# and only Wine's 64-bit side is used. The prefix is
# made on first use, under a lock, and nothing runs in it before it is complete: Wine's own
# processes (services.exe and friends) started by a test program instead would keep that
# program's output open and a test runner would wait for it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${VANTEO_WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# The test-only fbclient.dll (tools/fbclient), 32-bit like the programs, that forwards to
# Linux's 32-bit Firebird client. It must be known before the prefix's server starts, or
# services Wine's manager starts miss it.
export WINEDLLPATH=${WINEDLLPATH:+$WINEDLLPATH:}$here/build/windows/tools/fbclient/builtin
# "wine" picks the loader of the program's width, but only where 32-bit code can run: Debian's
# wrapper prefers the 32-bit loader whenever it is installed.
wow64=0
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  wow64=1
  wine=$(command -v wine)
elif [ -x /usr/lib/wine/wine64 ]; then
  wine=/usr/lib/wine/wine64
else
  wine=$(command -v wine64 || command -v wine)
fi
# A prefix made before Wine's 32-bit side was installed lacks it: it is made again (updated).
ready() {
  [ -f "$WINEPREFIX/.vanteo-ready" ] && { [ $wow64 -eq 0 ] || [ -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; }
}
# Nothing started here keeps the lock's descriptor: Wine's server outlives this script.
if ! ready; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if ! ready; then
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
