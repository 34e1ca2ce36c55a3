#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own prefix, quietly.
#
# Wine's own processes (its server, services.exe and friends) live on after the program and
# keep whatever standard output they were started with. If a test program started them they
# would hold the test runner's pipes open and the runner would wait for ever, so they are
# always started here, under a lock, with no output: the prefix is made on first use and the
# server brought up whenever it is not running.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${VANTEO_WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(command -v wine64 || command -v wine)

# Whether the prefix's server runs: its socket is in a folder named by the prefix's device
# and inode, under /tmp (Debian's Wine puts it in a folder of a random name).
server_socket() {
  [ -d "$WINEPREFIX" ] || return 1
  local name socket
  name="server-$(stat -c %D "$WINEPREFIX")-$(printf %x "$(stat -c %i "$WINEPREFIX")")"
  for socket in /tmp/.wine-"$(id -u)"/"$name"/socket /tmp/wine-*/"$name"/socket; do
    [ -S "$socket" ] && return 0
  done
  return 1
}

if [ ! -f "$WINEPREFIX/.vanteo-ready" ] || ! server_socket; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.vanteo-ready" ]; then
      "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
      touch "$WINEPREFIX/.vanteo-ready"
    elif ! server_socket; then
      "$wine" wineboot </dev/null >/dev/null 2>&1 || true
    fi
    # Keep the server alive between test programs: starting it costs more than a test.
    wineserver -p 30 </dev/null >/dev/null 2>&1 || true
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
