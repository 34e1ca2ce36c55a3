#!/usr/bin/env bash
# Usage: faults.sh <wine-run.sh> <Renewguard.exe> <stand-in v1> <stand-in v2> <stand-in v3> <scmprobe.exe> <filehold.exe> <work>
# Renewguard (a test build, unsigned updates allowed) under Wine's service manager, meeting
# what a back office does to it, in order:
#   - a staged Renewell.exe cut short or of zero bytes: refused and set aside; a folder under
#     its name: refused and left where it is; Renewell untouched and running;
#   - a staged file another program still has open for writing: left for the next run,
#     which installs it once the writer is done; in that run Datawell hangs in its start
#     and Fetchwell's process dies while it starts: the run ends within its bounded waits
#     and logs both;
#   - the process ended (TerminateProcess) right after verifying an update, and again right
#     after putting it in place: Renewell.exe is a whole executable every time, and the next
#     start of the service finishes the job;
#   - Renewell's executable still held for a few seconds after its service stopped: the
#     replace is tried again and goes through once the hold ends;
#   - Renewell stopped, its executable then held by a program that shares no reading, and an
#     older Renewell staged: the installed version cannot be read, so nothing is installed and
#     the file stays staged; once the hold ends the older file is refused as older.
set -u
wine=$1 renewguard=$2 standin1=$3 standin2=$4 standin3=$5 probe=$6 filehold=$7 work=$8
bin="$work/Vanteo/bin" staging="$work/Vanteo/downloads/bin"
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
services=(RenewguardService RenewellService WatchwellService DatawellService FetchwellService)
holder= releaser=

cleanup() {
  [ -n "$releaser" ] && kill "$releaser" 2>/dev/null
  rm -f "$work/released"
  [ -n "$holder" ] && wait "$holder" 2>/dev/null
  remove_services
}
trap cleanup EXIT
remove_services # left behind by a run that was killed

rm -rf "$work"
mkdir -p "$bin" "$staging"
cp "$renewguard" "$bin/Renewguard.exe"
cp "$standin1" "$bin/Renewell.exe"
for program in Watchwell Datawell Fetchwell; do cp "$standin1" "$bin/$program.exe"; done
printf '[UPDATE]\r\nAllowUnsigned=1\r\n' >"$bin/Vanteo.ini"
# Safety pauses of a fifth of a second: these runs are about what goes wrong, not the pauses.
printf 'VANTEO_SAFETY_PAUSE=200\r\n' >"$bin/vanteo-test.env"
for program in Renewell Watchwell Datawell Fetchwell; do
  timeout 90 "$wine" "$bin/$program.exe" /INSTALL /SILENT || fail "$program /INSTALL"
done
start_service RenewellService || fail "start Renewell"
start_service WatchwellService || fail "start Watchwell"

# Renewell.exe is one of the two whole executables.
whole() { cmp -s "$bin/Renewell.exe" "$standin2" || cmp -s "$bin/Renewell.exe" "$standin3"; }
installed() { cmp -s "$bin/Renewell.exe" "$1"; }

# Damaged staged files and a folder under the staged name: refused and set aside.
head -c 2048 "$standin2" >"$work/cut-short.exe"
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
  check "$kind: the run ends with exit 1" test $? -eq 1
  check "$kind: Renewell still runs version 1" installed "$standin1"
  check "$kind: RenewellService is running" test "$(state RenewellService)" = RUNNING
  if [ $kind = folder ]; then
    # Not a file of the staging folder: left where it is, with what is in it.
    check "$kind: the entry stays where it is" test -d "$staging/Renewell.exe/inside" -a ! -e "$staging/Renewell.exe.recusado"
    check "$kind: the refusal is logged" grep -q "foi recusado e fica onde está: não é um arquivo comum" <(runlog)
  else
    check "$kind: the entry is set aside" test -e "$staging/Renewell.exe.recusado" -a ! -e "$staging/Renewell.exe"
    check "$kind: the refusal is logged" grep -q "foi recusado e renomeado para .*não é um executável do Windows" <(runlog)
  fi
done

# A staged file still open for writing by its downloader is left for the next run.
stage "$standin2"
"$wine" "$filehold" writing "$(windows_path "$staging/Renewell.exe")" "$(windows_path "$work/released")" \
  >/dev/null 2>&1 &
holder=$!
for _ in $(seq 300); do [ -e "$work/released" ] && break; sleep 0.1; done
check "the downloader holds the staged file" test -e "$work/released"
mark
renewguard
check "being written: no failure, the run ends with the success banner" test $? -eq 0
check "being written: Renewell still runs version 1" installed "$standin1"
check "being written: RenewellService is running" test "$(state RenewellService)" = RUNNING
check "being written: the file is left for the next run" cmp -s "$staging/Renewell.exe" "$standin2"
check "being written: that is logged" grep -q 'está sendo gravado por outro processo e fica para a próxima execução' <(runlog)
rm -f "$work/released"
wait "$holder"
holder=

# The writer is done: the next run installs. Datawell hangs in its start (and reaches running
# only long after), and Fetchwell's process dies while it starts.
printf '[StandIn]\r\nStartDelay=20000\r\n' >"$bin/Datawell.ini"
printf '[StandIn]\r\nStartDelay=20000\r\nExitAfterStart=500\r\n' >"$bin/Fetchwell.ini"
mark
started=$SECONDS
renewguard
code=$?
check "the run ends with the error banner" test $code -eq 1
check "within its bounded waits" test $((SECONDS - started)) -lt 120
check "Renewell runs version 2" installed "$standin2"
check "RenewellService is running" test "$(state RenewellService)" = RUNNING
check "Datawell's hanging start is logged" grep -q 'O serviço DatawellService não pôde ser iniciado: ' <(runlog)
check "Fetchwell's failed start is logged" grep -q 'O serviço FetchwellService não pôde ser iniciado: ' <(runlog)
check "the staging folder is empty" test -z "$(ls -A "$staging")"
rm -f "$bin/Datawell.ini" "$bin/Fetchwell.ini"

# Ended by another program (TerminateProcess) at a point of the installation.
# Usage: killed_at <point>
killed_at() {
  rm -f "$work/hold"
  mark
  env VANTEO_HOLD_AT="$1" VANTEO_HOLD_FILE="$(windows_path "$work/hold")" \
    timeout 300 "$wine" "$bin/Renewguard.exe" /RUNONCE &
  local run=$! pid=
  for _ in $(seq 600); do [ -s "$work/hold" ] && break; sleep 0.1; done
  pid=$(tr -dc '0-9' <"$work/hold" 2>/dev/null)
  check "the run reaches the point '$1'" test -n "$pid"
  timeout 60 "$wine" taskkill /F /PID "$pid" >/dev/null 2>&1
  wait $run
  check "killed at '$1': the run ended there" test -z "$(runlog | grep -E 'EXECUÇÃO (CONCLUÍDA|FINALIZADA)')"
  check "killed at '$1': Renewell.exe is a whole executable" whole
}

stage "$standin3"
killed_at verified
check "killed after the verification: Renewell still runs version 2" installed "$standin2"
check "killed after the verification: RenewellService is running" test "$(state RenewellService)" = RUNNING
check "killed after the verification: the update is still staged" cmp -s "$staging/Renewell.exe" "$standin3"

killed_at installed
check "killed after the move: version 3 is in place" installed "$standin3"
check "killed after the move: version 2 is kept as the backup" cmp -s "$bin/Renewell.exe.anterior" "$standin2"
check "killed after the move: Renewell is left stopped" test "$(state RenewellService)" = STOPPED

# The next start of the service finishes the job.
timeout 90 "$wine" "$bin/Renewguard.exe" /INSTALL /SILENT || fail "Renewguard /INSTALL"
mark
start_service RenewguardService || fail "start Renewguard"
for _ in $(seq 120); do runlog | grep -qE 'EXECUÇÃO (CONCLUÍDA|FINALIZADA)' && break; sleep 1; done
check "the service's first run finishes the job" grep -q 'A instalação anterior do Renewell não terminou' <(runlog)
check "Renewell runs version 3" test "$(state RenewellService)" = RUNNING
check "version 3 is installed" installed "$standin3"
check "the backup is gone" test ! -e "$bin/Renewell.exe.anterior"
check "the copy left by the run killed after its verification is gone" test -z "$(ls "$bin" | grep -F '.~')"
timeout 90 "$wine" "$probe" remove RenewguardService >/dev/null || fail "remove Renewguard"

# Renewell's executable still held after its service reported stopped, as a process that is
# still ending holds its image (readable, not to be replaced): the replace is tried again
# until the hold ends, about three seconds later, and then goes through.
cp "$standin3" "$work/v3-again.exe" && printf 'again' >>"$work/v3-again.exe"
stage "$work/v3-again.exe"
rm -f "$work/released"
"$wine" "$filehold" locked "$(windows_path "$bin/Renewell.exe")" "$(windows_path "$work/released")" >/dev/null 2>&1 &
holder=$!
for _ in $(seq 300); do [ -e "$work/released" ] && break; sleep 0.1; done
check "the installed executable is held" test -e "$work/released"
(
  for _ in $(seq 400); do [ "$(state RenewellService)" = STOPPED ] && break; sleep 0.3; done
  sleep 3
  date +%s >"$work/released-at"
  rm -f "$work/released"
) &
releaser=$!
mark
renewguard
check "held for a while: the run ends with the success banner" test $? -eq 0
wait "$releaser"
wait "$holder"
holder= releaser=
check "held for a while: the new executable is in place" installed "$work/v3-again.exe"
check "held for a while: and was put there only after the hold ended" \
  test "$(stat -c %Z "$bin/Renewell.exe")" -ge "$(cat "$work/released-at" 2>/dev/null || echo 0)"
check "held for a while: RenewellService is running" test "$(state RenewellService)" = RUNNING

# Renewell stopped, its executable then held by a program that shares no reading, and an older
# Renewell staged: an installed version that cannot be read is no version 0, over which
# anything would be newer.
timeout 60 "$wine" "$probe" stop RenewellService >/dev/null || fail "stop Renewell"
stage "$standin2"
rm -f "$work/released"
"$wine" "$filehold" exclusive "$(windows_path "$bin/Renewell.exe")" "$(windows_path "$work/released")" \
  >/dev/null 2>&1 &
holder=$!
for _ in $(seq 300); do [ -e "$work/released" ] && break; sleep 0.1; done
check "the installed executable is held without sharing reading" test -e "$work/released"
mark
renewguard
check "held unreadable: the run ends with the error banner" test $? -eq 1
check "held unreadable: the older Renewell is not installed" installed "$work/v3-again.exe"
check "held unreadable: RenewellService is left as it was" test "$(state RenewellService)" = STOPPED
check "held unreadable: the file stays staged" cmp -s "$staging/Renewell.exe" "$standin2"
check "held unreadable: the run says why" grep -q 'A versão do Renewell instalado (.*) não pôde ser lida' <(runlog)
rm -f "$work/released"
wait "$holder"
holder=
start_service RenewellService || fail "start Renewell"
mark
renewguard
check "readable again: the older Renewell is refused" test $? -eq 1
check "readable again: as older" grep -q 'é a versão 2.0.0.0, anterior à versão instalada 3.0.0.0' <(runlog)
check "readable again: version 3 stays installed" installed "$work/v3-again.exe"

finish
