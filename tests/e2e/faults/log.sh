#!/usr/bin/env bash
# A full disk and an unwritable logs folder under the running service: its logs folder is a
# small file system of its own (needs the right to mount one; skipped with code 77 where
# that is refused). Both builds: the disk full from the start (Windows: under Wine with
# /CONSOLE). POSIX also (foreground host, a stand-in service manager seeded from a file): the
# folder turns read-only in the middle of a run.
# Usage: log.sh "<runner, empty for a native program>" <Renewguard> <installed Renewell> <newer Renewell>
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../services/common.sh"
runner=()
if [ -n "$1" ]; then runner=("$1"); fi
program=$2 older=$3 versioned=$4
work=$(mktemp -d)
root="$work/instalação"
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$pid" ] && wait "$pid" 2>/dev/null
  umount "$root/logs" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
mkdir -p "$root/bin" "$root/logs" "$root/downloads/bin"
if ! mount -t tmpfs -o size=512k tmpfs "$root/logs" 2>/dev/null; then
  echo "skipped: a small file system for the logs cannot be mounted here"
  exit 77
fi
fill() { cat /dev/zero >"$root/logs/filler" 2>/dev/null; }
room() { rm -f "$root/logs/filler"; }
name=$(basename "$program")
product=${name%.exe}
cp "$program" "$root/bin/"
# Debug environment: runs a minute apart, the shortest interval there is.
printf '[GENERAL]\r\nEnvironment=0\r\n[TIMERS]\r\nINSTALL_PROGRAM=60000\r\n[UPDATE]\r\nAllowUnsigned=1\r\n' \
  >"$root/bin/Vanteo.ini"

# The lines of the log files that are not whole entry lines.
cut_lines() {
  cat "$root/logs/$product"/*.log | tr -d '\r' | grep -vE '^.{3} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} \| '
}
runs() { entries "$root" "$product" | grep -cF "EXECUÇÃO INICIADA"; }

# Today's log of an earlier run: whole lines filling a memory page of the file system but for
# a few bytes, which the next entry overruns.
earlier_log() {
  local file="$root/logs/$product/$product-$(date +%Y-%m-%d).log"
  local prefix='(i) 00:00:00.000 | 1.0 | (000001) Anterior: ' size
  mkdir -p "$(dirname "$file")"
  : >"$file"
  # Lines of 100 bytes, then one that ends the file 10 bytes short of 4096.
  while [ "$(stat -c %s "$file")" -le 3886 ]; do printf '%s%0*d\r\n' "$prefix" $((98 - ${#prefix})) 0 >>"$file"; done
  size=$(stat -c %s "$file")
  printf '%s%0*d\r\n' "$prefix" $((4086 - size - 2 - ${#prefix})) 0 >>"$file"
}

# The disk is full from the start, but for the room an earlier log leaves in its last
# page: the entry that does not fit leaves nothing of itself, the runs that cannot log are
# dropped (the service runs on), and once there is room the next wake-up's run logs.
full_from_start() {
  earlier_log
  fill
  "${runner[@]}" "$root/bin/$name" "${console[@]}" >"$work/out.txt" 2>"$work/err.txt" &
  pid=$!
  sleep 8
  kill -0 "$pid" 2>/dev/null && pass "the service runs with a full disk" || fail "the service ended"
  [ "$(runs)" -eq 0 ] && pass "nothing could be logged" || fail "entries were written to a full disk"
  room
  wait_entry "$root" "$product" "EXECUÇÃO INICIADA" 20 && pass "once there is room, the next wake-up's run logs" ||
    fail "no run logged after the disk had room again"
  kill -INT "$pid"
  wait "$pid"
  code=$?
  pid=
  [ $code -eq 0 ] && wait_entry "$root" "$product" "foi destruído" 5 && pass "the service stops and ends with 0" ||
    fail "the service's stop: exit $code"
  [ -z "$(cut_lines)" ] && pass "every line of the log is whole" ||
    fail "cut lines in the log:"$'\n'"$(cut_lines)"
}

# (POSIX) The logs folder becomes unwritable (its volume turns read-only) while a run installs a
# staged Renewell: the run ends, the service keeps running and obeys its signals, the lost
# entries are told once on standard error, and once the folder is writable again the next
# run logs.
unwritable_during_a_run() {
  rm -rf "${root:?}/logs/$product"
  cp "$older" "$root/bin/Renewell.exe"
  for service in Renewell Watchwell Datawell Fetchwell; do
    state=stopped
    [ $service = Renewell ] || [ $service = Watchwell ] && state=running
    echo "${service}Service|$service|$state|demand|$root/bin/$service.exe"
  done >"$root/services.txt"
  cp "$versioned" "$root/downloads/bin/Renewell.exe"
  touch -d '1 minute ago' "$root/downloads/bin/Renewell.exe"

  VANTEO_SERVICES="$root/services.txt" "$root/bin/$name" >"$work/out.txt" 2>"$work/err.txt" &
  pid=$!
  wait_entry "$root" "$product" "Intervalo de segurança DatawellService" 30 ||
    fail "the installation did not reach its safety pauses"
  # The writer holds no file between entries; a remount can still meet one being written.
  for _ in $(seq 50); do mount -o remount,ro "$root/logs" 2>/dev/null && break; sleep 0.1; done
  sleep 3
  kill -0 "$pid" 2>/dev/null && pass "the service runs on without a writable log" || fail "the service ended"
  cmp -s "$root/bin/Renewell.exe" "$versioned" && pass "the staged Renewell was installed before the log went" ||
    fail "Renewell.exe is not the staged file"
  reports=$(grep -c "O log não pôde ser gravado: EInOutError: " "$work/err.txt")
  [ "$reports" -eq 1 ] && pass "the lost entries are told once" || fail "$reports reports: $(cat "$work/err.txt")"
  kill -USR1 "$pid" && sleep 0.5 && kill -USR2 "$pid"
  mount -o remount,rw "$root/logs" || fail "the logs' volume could not be made writable again"
  # The run that lost its log ended, and the next one is due a minute after it.
  wait_entry "$root" "$product" "EXECUÇÃO INICIADA" 90 2 && pass "once it is writable, the next run logs" ||
    fail "no run logged after the folder was writable again"
  # (The update was installed before the log went: nothing is staged any more.)
  wait_entry "$root" "$product" "EXECUÇÃO CONCLUÍDA COM SUCESSO" 10 && pass "and ends with its banner" ||
    fail "the next run did not end"
  kill -TERM "$pid"
  wait "$pid"
  code=$?
  pid=
  [ $code -eq 0 ] && wait_entry "$root" "$product" "foi parado" 1 && pass "the service stops and ends with 0" ||
    fail "the service's stop: exit $code"
  [ -z "$(cut_lines)" ] && pass "every line of the log is whole" ||
    fail "cut lines in the log:"$'\n'"$(cut_lines)"
}

if [ ${#runner[@]} -eq 0 ]; then
  console=()
  full_from_start
  unwritable_during_a_run
else
  console=(/CONSOLE)
  full_from_start
fi

[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
