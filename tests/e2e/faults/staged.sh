#!/usr/bin/env bash
# (POSIX) Renewguard's run (/RUNONCE, a stand-in service manager seeded from a file) on
# staged files a back office can leave: cut short, of zero bytes, a folder, or still held by
# its writer in another process (flock): refused or left for the next run, the installed
# Renewell untouched. Then the process killed (SIGKILL) right after verifying an update and
# right after putting it in place: Renewell.exe is a whole executable each time, and the next
# run finishes the job (its manager seeded with Renewell stopped, as the killed run left it).
# Usage: staged.sh <Renewguard> <filehold> <executable v1> <executable v2>
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../services/common.sh"
program=$1 filehold=$2 v1=$3 v2=$4
work=$(mktemp -d)
root="$work/instalação nova"
holder=
cleanup() {
  rm -f "$work/released"
  [ -n "$holder" ] && wait "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
bin="$root/bin" staging="$root/downloads/bin"
mkdir -p "$bin" "$staging"
cp "$program" "$bin/Renewguard"
cp "$v1" "$bin/Renewell.exe"
printf '[UPDATE]\r\nAllowUnsigned=1\r\n' >"$bin/Vanteo.ini"
seed() { # Renewell's state
  for service in Renewell Watchwell Datawell Fetchwell; do
    local state=running
    [ $service = Renewell ] && state=$1
    echo "${service}Service|$service|$state|auto|$bin/$service.exe"
  done >"$work/services.txt"
}
seed running
export VANTEO_SERVICES="$work/services.txt"
stage() { rm -rf "${staging:?}"/*; cp "$1" "$staging/Renewell.exe"; touch -d '1 minute ago' "$staging/Renewell.exe"; }
mark() { logmark=$(entries "$root" Renewguard | wc -l); }
runlog() { entries "$root" Renewguard | tail -n +$((logmark + 1)); }
renewguard() { timeout 120 "$bin/Renewguard" /RUNONCE >>"$work/out.txt" 2>&1; }
installed() { cmp -s "$bin/Renewell.exe" "$1"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

head -c 2048 "$v2" >"$work/cut-short.exe"
: >"$work/zero.exe"
for kind in cut-short zero folder; do
  if [ $kind = folder ]; then
    rm -rf "${staging:?}"/*
    mkdir -p "$staging/Renewell.exe/inside"
  else
    stage "$work/$kind.exe"
  fi
  mark
  renewguard
  code=$?
  # A folder is no staged file: nothing to install, which is no failure.
  if [ $kind = folder ]; then expected=0; else expected=1; fi
  check "$kind: the run ends with exit $expected" test $code -eq $expected
  check "$kind: version 1 stays installed" installed "$v1"
  if [ $kind = folder ]; then
    check "$kind: the folder is left as it is" test -d "$staging/Renewell.exe/inside"
    check "$kind: the run says nothing new was staged" grep -q 'Nenhum Renewell novo em ' <(runlog)
  else
    check "$kind: the file is set aside" test -e "$staging/Renewell.exe.recusado" -a ! -e "$staging/Renewell.exe"
    check "$kind: the refusal is logged" grep -q 'foi recusado e renomeado para .*não é um executável do Windows' <(runlog)
  fi
done

stage "$v2"
"$filehold" writing "$staging/Renewell.exe" "$work/released" >/dev/null 2>&1 &
holder=$!
for _ in $(seq 100); do [ -e "$work/released" ] && break; sleep 0.1; done
check "another process holds the staged file for writing" test -e "$work/released"
mark
renewguard
check "being written: the run ends with the error banner" test $? -eq 1
check "being written: version 1 stays installed" installed "$v1"
check "being written: the file is left for the next run" cmp -s "$staging/Renewell.exe" "$v2"
check "being written: that is logged" grep -q 'está sendo gravado por outro processo e fica para a próxima execução' <(runlog)
rm -f "$work/released"
wait "$holder"
holder=

# Killed at a point of the installation.
killed_at() {
  rm -f "$work/hold"
  mark
  VANTEO_HOLD_AT="$1" VANTEO_HOLD_FILE="$work/hold" "$bin/Renewguard" /RUNONCE >>"$work/out.txt" 2>&1 &
  local run=$!
  for _ in $(seq 300); do [ -s "$work/hold" ] && break; sleep 0.1; done
  check "the run reaches the point '$1'" test -s "$work/hold"
  kill -KILL "$run"
  wait "$run"
  check "killed at '$1': the run ended there" test -z "$(runlog | grep -E 'EXECUÇÃO (CONCLUÍDA|FINALIZADA)')"
  check "killed at '$1': Renewell.exe is a whole executable" eval 'installed "$v1" || installed "$v2"'
}
killed_at verified
check "killed after the verification: version 1 stays installed" installed "$v1"
check "killed after the verification: the update is still staged" cmp -s "$staging/Renewell.exe" "$v2"
killed_at installed
check "killed after the move: version 2 is in place" installed "$v2"
check "killed after the move: version 1 is kept as the backup" cmp -s "$bin/Renewell.exe.anterior" "$v1"
check "killed after the move: nothing is staged" test -z "$(ls -A "$staging")"

seed stopped
mark
renewguard
check "the next run succeeds" test $? -eq 0
check "it finishes the interrupted installation" grep -q 'A instalação anterior do Renewell não terminou' <(runlog)
check "version 2 stays installed" installed "$v2"
check "the backup is gone" test ! -e "$bin/Renewell.exe.anterior"
check "no private copy is left" test -z "$(ls "$bin" | grep -F '.~')"

[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
