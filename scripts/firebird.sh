#!/usr/bin/env bash
# The distribution's Firebird server for tests and demos, on loopback (port 3050):
#
#   scripts/firebird.sh start                 starts the server unless it runs already, and
#                                             takes a lease on it for the calling process
#   scripts/firebird.sh stop                  gives the lease back; the server goes when the last
#                                             lease does, and only when these scripts started it
#   scripts/firebird.sh run <command...>      start, run the command, stop
#   scripts/firebird.sh datadir               prints the folder for test databases (the server
#                                             owns it; file names there must not clash)
#   scripts/firebird.sh create <database file> <sql file>...
#                                             creates a WIN1252 database through the server and
#                                             runs the SQL files (UTF-8, ";"-terminated) in it
#   scripts/firebird.sh execute <database file> <sql file>...
#                                             runs the SQL files in a database made by create
#   scripts/firebird.sh drop <database file>  drops a database made by create
#
# The SYSDBA password is the package's own (/etc/firebird/3.0/SYSDBA.password), read here and
# handed to the server's tools through their environment, never on a command line. Needs root
# (to start the server as the firebird user). VANTEO_FIREBIRD_STATE moves the state folder.
set -euo pipefail

state=${VANTEO_FIREBIRD_STATE:-/tmp/vanteo-firebird}
password_file=/etc/firebird/3.0/SYSDBA.password
server=/usr/sbin/firebird
port=3050

die() {
  echo "firebird.sh: $*" >&2
  exit 1
}

listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

sysdba_password() {
  [ -r "$password_file" ] || die "cannot read $password_file (run as root; is firebird3.0-server installed?)"
  # The file is shell assignments written by the package (ISC_USER=..., ISC_PASSWORD="...").
  (
    # shellcheck disable=SC1090
    . "$password_file"
    printf '%s' "${ISC_PASSWORD:?no ISC_PASSWORD in $password_file}"
  )
}

# Folders the server needs and the one for test databases, owned by the firebird user.
prepare_folders() {
  mkdir -p "$state/leases" "$state/data"
  chown firebird:firebird "$state/data"
  chmod 0770 "$state/data"
  for dir in /tmp/firebird /run/firebird3.0; do
    if [ ! -d "$dir" ]; then
      mkdir -p "$dir"
      chown firebird:firebird "$dir"
      chmod 0770 "$dir"
    fi
  done
}

alive() {
  [ -n "$1" ] && kill -0 "$1" 2>/dev/null
}

# Leases whose process is gone are dropped first.
active_leases() {
  local lease count=0
  for lease in "$state"/leases/*; do
    [ -e "$lease" ] || continue
    if alive "$(basename "$lease")"; then
      count=$((count + 1))
    else
      rm -f "$lease"
    fi
  done
  echo "$count"
}

start() {
  [ -x "$server" ] || die "$server is missing: run scripts/setup.sh"
  prepare_folders
  (
    flock 9
    touch "$state/leases/$lease_owner"
    if listening; then
      exit 0
    fi
    echo "Starting the Firebird server on 127.0.0.1:$port"
    setsid setpriv --reuid=firebird --regid=firebird --init-groups "$server" </dev/null >>"$state/server.log" 2>&1 &
    echo $! >"$state/server.pid"
    for _ in $(seq 1 300); do
      listening && exit 0
      alive "$(cat "$state/server.pid")" || break
      sleep 0.1
    done
    rm -f "$state/leases/$lease_owner"
    die "the server did not start; see $state/server.log"
  ) 9>"$state/lock"
}

stop() {
  [ -d "$state/leases" ] || return 0
  (
    flock 9
    rm -f "$state/leases/$lease_owner"
    [ "$(active_leases)" -eq 0 ] || exit 0
    [ -f "$state/server.pid" ] || exit 0
    pid=$(cat "$state/server.pid")
    rm -f "$state/server.pid"
    alive "$pid" || exit 0
    echo "Stopping the Firebird server (pid $pid)"
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 200); do
      alive "$pid" || exit 0
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  ) 9>"$state/lock"
}

isql() {
  local isql_bin
  isql_bin=$(command -v isql-fb || command -v isql) || die "isql-fb is missing: run scripts/setup.sh"
  ISC_USER=SYSDBA ISC_PASSWORD=$(sysdba_password) "$isql_bin" -q -b -ch UTF8 "$@"
}

create() {
  local database=$1
  shift
  [ -n "$database" ] || die "create: no database file named"
  case "$database" in /*) ;; *) die "create: $database is not an absolute path" ;; esac
  local file
  for file in "$@"; do
    [ -r "$file" ] || die "create: cannot read $file"
  done
  echo "CREATE DATABASE 'localhost:$database' DEFAULT CHARACTER SET WIN1252;" | isql >/dev/null
  for file in "$@"; do
    isql "localhost:$database" -i "$file" >/dev/null || die "create: $file failed in $database"
  done
}

execute() {
  local database=$1 file
  shift
  for file in "$@"; do
    [ -r "$file" ] || die "execute: cannot read $file"
    isql "localhost:$database" -i "$file" >/dev/null || die "execute: $file failed in $database"
  done
}

drop() {
  [ -n "${1:-}" ] || die "drop: no database file named"
  echo "DROP DATABASE;" | isql "localhost:$1" >/dev/null
}

# The lease belongs to the process that called this script (a test run, a demo).
lease_owner=${VANTEO_FIREBIRD_LEASE:-$PPID}

case "${1:-}" in
start) start ;;
stop) stop ;;
run)
  shift
  [ $# -gt 0 ] || die "run: no command"
  lease_owner=$$
  start
  status=0
  "$@" || status=$?
  stop
  exit $status
  ;;
datadir)
  prepare_folders
  echo "$state/data"
  ;;
create)
  shift
  create "$@"
  ;;
execute)
  shift
  [ $# -ge 2 ] || die "execute: a database file and SQL files, please"
  execute "$@"
  ;;
drop)
  shift
  drop "$@"
  ;;
*)
  sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  exit 2
  ;;
esac
