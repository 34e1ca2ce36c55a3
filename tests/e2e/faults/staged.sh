#!/usr/bin/env bash
# (POSIX) Renewguard's run (/RUNONCE, a stand-in service manager seeded from a file) on
# staged files a back office or a user who can write the staging folder can leave: cut short,
# of zero bytes, a folder, a symbolic link or a second hard link to a file elsewhere, the
# staging folder itself a link elsewhere, a sparse file above the size bound, or still held by
# its writer in another process (flock): refused unread, plain files set aside and anything
# else left where it is, or left for the next run, the installed Renewell and what a link leads
# to untouched. Then the process killed (SIGKILL) right after verifying an update and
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
elsewhere="$work/elsewhere"
mkdir -p "$elsewhere"
cp "$v2" "$elsewhere/Renewell.exe"
touch -d '1 minute ago' "$elsewhere/Renewell.exe"
for kind in cut-short zero folder symlink hardlink oversized; do
  rm -rf "${staging:?}"/*
  entry="$staging/Renewell.exe"
  case $kind in
  folder) mkdir -p "$staging/Renewell.exe/inside" ;;
  symlink) ln -s "$elsewhere/Renewell.exe" "$staging/Renewell.exe" ;;
  hardlink) ln "$elsewhere/Renewell.exe" "$staging/Renewell.exe" ;;
  oversized) truncate -s $((64 * 1024 * 1024 + 1)) "$entry" && touch -d '1 minute ago' "$entry" ;;
  *) stage "$work/$kind.exe" ;;
  esac
  case $kind in
  folder) reason='não é um arquivo comum' ;;
  symlink) reason='é um link simbólico' ;;
  hardlink) reason='tem mais de um link físico' ;;
  oversized) reason='tem 67108865 bytes, mais que o limite de 67108864 bytes' ;;
  *) reason='não é um executável do Windows' ;;
  esac
  mark
  renewguard
  check "$kind: the run ends with exit 1" test $? -eq 1
  check "$kind: version 1 stays installed" installed "$v1"
  case $kind in
  folder | symlink) # not a file of the staging folder: left where it is
    check "$kind: the entry stays where it is" test -e "$entry" -o -L "$entry"
    check "$kind: nothing is set aside" test ! -e "$entry.recusado" -a ! -L "$entry.recusado"
    check "$kind: the refusal is logged" grep -q "foi recusado e fica onde está: $reason" <(runlog)
    ;;
  *)
    check "$kind: the entry is set aside" test -e "$entry.recusado" -o -L "$entry.recusado"
    check "$kind: nothing is left under the staged name" test ! -e "$entry" -a ! -L "$entry"
    check "$kind: the refusal is logged" grep -q "foi recusado e renomeado para .*: $reason" <(runlog)
    ;;
  esac
  check "$kind: what a link leads to is untouched" cmp -s "$elsewhere/Renewell.exe" "$v2"
done

# The staging folder itself a link to a folder elsewhere.
rm -rf "$root/downloads"
mkdir -p "$root/downloads"
ln -s "$elsewhere" "$root/downloads/bin"
mark
renewguard
check "linked folder: the run ends with exit 1" test $? -eq 1
check "linked folder: version 1 stays installed" installed "$v1"
check "linked folder: the link stays where it is" test -L "$root/downloads/bin" -a ! -e "$root/downloads/bin.recusado"
check "linked folder: the refusal is logged" grep -q "O arquivo .*downloads/bin foi recusado e fica onde está: é um link simbólico" <(runlog)
check "linked folder: what it leads to is untouched" cmp -s "$elsewhere/Renewell.exe" "$v2"
check "linked folder: and everything in it" test "$(ls -A "$elsewhere")" = Renewell.exe
rm -f "$root/downloads/bin"
mkdir -p "$staging"

stage "$v2"
"$filehold" writing "$staging/Renewell.exe" "$work/released" >/dev/null 2>&1 &
holder=$!
for _ in $(seq 100); do [ -e "$work/released" ] && break; sleep 0.1; done
check "another process holds the staged file for writing" test -e "$work/released"
mark
renewguard
check "being written: no failure, the run ends with the success banner" test $? -eq 0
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
