# Shared parts of Watchwell's end-to-end scripts: the installation's three databases on the
# Firebird server, the installation's files, the stand-in monitoring service and the checks
# of what it stored.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../../.." && pwd)
fixtures=$repo/tests/fixtures/firebird
. "$repo/tests/support/listening.sh"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

# Runs a program, under the runner when one is given (Wine for the Windows build).
# Usage: run_with <runner or ""> <program> <arguments>...
run_with() {
  local runner=$1
  shift
  if [ -n "$runner" ]; then "$runner" "$@"; else "$@"; fi
}

# The installation's databases: the default one (version columns, a head office and its
# branches, tax tables), one whose version cannot be read, and an old one (the version in
# the last script's name) that lists company 1 again.
databases=()
make_databases() {
  local data
  data=$("$repo/scripts/firebird.sh" datadir) || return 1
  local base=$data/vanteo-monitor-$$-$1
  databases=("$base-1.fdb" "$base-2.fdb" "$base-3.fdb")
  (cd "$fixtures" &&
    "$repo/scripts/firebird.sh" create "${databases[0]}" schema.sql perfil-registro.sql empresas.sql ibpt.sql &&
    "$repo/scripts/firebird.sh" create "${databases[1]}" schema.sql perfil-registro-invalido.sql \
      empresas-terceira-base.sql &&
    "$repo/scripts/firebird.sh" create "${databases[2]}" schema.sql perfil-registro-antigo.sql \
      empresas-outra-base.sql)
}
drop_database() {
  [ -e "$1" ] && "$repo/scripts/firebird.sh" drop "$1" >/dev/null 2>&1
  return 0
}
drop_databases() {
  for database in "${databases[@]}"; do drop_database "$database"; done
}

# The point-of-sale product's TKWin.ini, listing the three databases, the first the default.
# A UTF-8 file with its byte-order mark: the paths may hold any letter.
# Usage: write_tkwin <file>
write_tkwin() {
  mkdir -p "$(dirname "$1")"
  printf '\xEF\xBB\xBF[BDados]\r\nTerceira=localhost:%s\r\nPrincipal=localhost:%s\r\nSegunda=localhost:%s\r\n' \
    "${databases[2]}" "${databases[0]}" "${databases[1]}" >"$1"
  printf '[BDadosConfig]\r\nBDadosPadrao=Principal\r\n' >>"$1"
}
# Usage: write_windows_tkwin <file> <installation folder as the program sees it>
write_windows_tkwin() {
  mkdir -p "$(dirname "$1")"
  printf '\xEF\xBB\xBF[Instalacao]\r\nDiretorio=%s\r\n' "$2" >"$1"
}

# Vanteo.ini: the Debug environment, and the server's account for the databases.
# Usage: write_vanteo_ini <file> <runner or ""> <scramble program>
write_vanteo_ini() {
  local password
  # The package's file is shell assignments; the password travels on a pipe, never as an argument.
  password=$( (. /etc/firebird/3.0/SYSDBA.password && printf '%s\n' "$ISC_PASSWORD") | run_with "$2" "$3" |
    tr -d '\r') || return 1
  [ -n "$password" ] || return 1
  printf '[GENERAL]\r\nEnvironment=0\r\n[DATABASE]\r\nUsername=SYSDBA\r\nPassword=%s\r\n' "$password" >"$1"
}

# The stand-in web services on a port (0: any free one); sets standin_url and standin_pid.
# Usage: start_standin <program> <sqlite file> <port> <output file>
standin_url= standin_pid=
start_standin() {
  "$1" --port "$3" --database "$2" >"$4" 2>&1 &
  standin_pid=$!
  standin_url=$(listening_address "$4" "$standin_pid" 100)
}
stop_standin() {
  [ -n "$standin_pid" ] || return 0
  kill -TERM "$standin_pid" 2>/dev/null
  wait "$standin_pid" 2>/dev/null
  standin_pid=
}

# What the stand-in stored: the number of reports, and the body of the last one as received.
report_count() { sqlite3 "$1" "SELECT COUNT(*) FROM reports"; }
last_report() { sqlite3 -batch "$1" "SELECT body FROM reports ORDER BY id DESC LIMIT 1"; }

# The local time as the program writes it, to the millisecond.
local_now() { date +%Y-%m-%dT%H:%M:%S.%3NZ; }

# Whether a stored body is expected.json byte for byte, but for the times of the reading,
# which must each be of the form yyyy-mm-ddThh:nn:ss.zzzZ and lie between two instants.
# Usage: body_matches <body> <suite version> <not before> <not after>
body_matches() {
  local body=$1 expected times time
  expected=$(tr -d '\n' <"$here/expected.json" | sed "s/@SUITE@/$2/g")
  times=$(grep -oE '"data_horario_ultima_atualizacao_dados":"[^"]*"' <<<"$body" | cut -d'"' -f4)
  [ -n "$times" ] || { echo "no time of reading in: $body" >&2; return 1; }
  for time in $times; do
    if ! [[ $time =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z$ ]] ||
      [[ $time < $3 ]] || [[ $time > $4 ]]; then
      echo "time of reading $time is not between $3 and $4" >&2
      return 1
    fi
  done
  body=$(sed -E 's/"data_horario_ultima_atualizacao_dados":"[^"]*"/"data_horario_ultima_atualizacao_dados":"@NOW@"/g' \
    <<<"$body")
  if [ "$body" != "$expected" ]; then
    diff <(sed 's/},{/},\n{/g' <<<"$expected") <(sed 's/},{/},\n{/g' <<<"$body") >&2
    return 1
  fi
}

# The program's log as UTF-8 entries ("<icon> <sender and text>").
# Usage: log_entries <logs folder>
log_entries() {
  cat "$1"/*.log 2>/dev/null | iconv -f WINDOWS-1252 -t UTF-8 | tr -d '\r' |
    sed -nE 's/^(.{3}) [^|]*\| [^|]*\| \([0-9]+\) (.*)$/\1 \2/p'
}
