#!/usr/bin/env bash
# Usage: scripts/demo.sh [--once]
#
# Watchwell's whole job on this machine, with real parts: the set-up and builds, the
# distribution's Firebird server on loopback with a demo installation's two databases, the
# installation's files under build/demo/ (TKWin.ini, Vanteo.ini with Environment=0, the suite's
# programs and TKSOA with version resources, registered with the POSIX build's stand-in Service
# Control Manager), the stand-in web services on a free loopback port with a catalogue that
# offers newer Datawell and Watchwell, and two runs of `Watchwell /RUNONCE` with a branch moving
# city between them. Then a summary of what the monitoring service received, and the address of
# its dashboard, served until Ctrl+C. With --once it stops after the summary.
#
# Everything it started (the stand-in, its lease on the Firebird server) stops when it ends,
# also on Ctrl+C or an error; its databases are dropped. It can be run again at any time.
# Needs root (the Firebird server runs as the firebird user).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

once=0
case "${1:-}" in
"") ;;
--once) once=1 ;;
-h | --help)
  sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  exit 0
  ;;
*)
  echo "Usage: scripts/demo.sh [--once]" >&2
  exit 2
  ;;
esac

demo="$root/build/demo"
installation="$demo/installation"
fixtures="$root/tests/fixtures/demo"
posix="$root/build/posix"
standin_program="$posix/tools/WebServicesStandIn/WebServicesStandIn"

step=0
progress() {
  step=$((step + 1))
  echo "[$step/8] $*"
}
die() {
  echo "demo.sh: $*" >&2
  exit 1
}
# Runs a command with its output in a log of the demo; shows the log's end when it fails.
logged() {
  local log="$demo/$1.log"
  shift
  "$@" >"$log" 2>&1 || {
    tail -n 30 "$log" >&2
    die "'$*' failed; its whole output is in $log"
  }
}

standin_pid= firebird_lease=0 databases=()
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$standin_pid" ]; then
    kill -TERM "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  for database in "${databases[@]}"; do
    scripts/firebird.sh drop "$database" >/dev/null 2>&1 || true
  done
  if [ "$firebird_lease" = 1 ]; then
    scripts/firebird.sh stop >/dev/null 2>&1 || true
  fi
  [ "$status" -eq 0 ] || echo "demo.sh: stopped; everything it started has been stopped" >&2
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$demo"

progress "Set-up: packages and both builds (scripts/setup.sh, scripts/build.sh; nothing to do when up to date)"
logged setup scripts/setup.sh
logged build scripts/build.sh
for program in "$posix/Watchwell" "$posix/tools/ScramblePassword/ScramblePassword" "$standin_program"; do
  [ -x "$program" ] || die "$program is missing after the build"
done

progress "Firebird server on 127.0.0.1:3050 (scripts/firebird.sh start)"
logged firebird scripts/firebird.sh start
firebird_lease=1

progress "Databases of the demo installation (schema and tests/fixtures/demo/*.sql)"
datadir=$(scripts/firebird.sh datadir)
# Named after this checkout, so that two checkouts on one machine keep apart.
id=$(printf '%s' "$demo" | cksum | cut -d' ' -f1)
main_database="$datadir/vanteo-demo-$id-matriz.fdb"
second_database="$datadir/vanteo-demo-$id-filiais.fdb"
for database in "$main_database" "$second_database"; do
  # Left by a run that was killed.
  if [ -e "$database" ]; then
    scripts/firebird.sh drop "$database" >/dev/null 2>&1 || rm -f "$database"
  fi
done
databases=("$main_database" "$second_database")
logged databases scripts/firebird.sh create "$main_database" tests/fixtures/firebird/schema.sql "$fixtures/matriz.sql"
logged databases scripts/firebird.sh create "$second_database" tests/fixtures/firebird/schema.sql "$fixtures/filiais.sql"

progress "Installation files in build/demo/installation: TKWin.ini, Vanteo.ini, the programs and their services"
rm -rf "$installation"
windows="$installation/Windows"
pos="$installation/Tankora"
bin="$installation/Vanteo/bin"
tksoa="$installation/Tankora/TKSOA Server"
mkdir -p "$windows" "$pos/config" "$bin" "$tksoa" "$demo/executables"
# With the UTF-8 mark: the checkout's folder may hold any character, and without the mark
# the file is read as the Windows code page, as the point-of-sale product writes it.
printf '\xEF\xBB\xBF[Instalacao]\r\nDiretorio=%s\r\n' "$pos" >"$windows/TKWin.ini"
printf '[BDados]\r\nMATRIZ=localhost:%s\r\nFILIAIS=localhost:%s\r\n[BDadosConfig]\r\nBDadosPadrao=MATRIZ\r\n' \
  "$main_database" "$second_database" >"$pos/config/TKWin.ini"
# The server's own SYSDBA account, its password scrambled as Vanteo.ini keeps it; it never
# stands on a command line.
password=$( (
  # shellcheck disable=SC1091
  . /etc/firebird/3.0/SYSDBA.password
  printf '%s\n' "${ISC_PASSWORD:?}"
) | "$posix/tools/ScramblePassword/ScramblePassword") || die "could not read the server's SYSDBA password"
(
  umask 077
  printf '[GENERAL]\r\nEnvironment=0\r\n[DATABASE]\r\nUsername=SYSDBA\r\nPassword=%s\r\nAdminUsername=SYSDBA\r\nAdminPassword=%s\r\n' \
    "$password" "$password" >"$bin/Vanteo.ini"
)
cp "$posix/Watchwell" "$bin/Watchwell"

# Tiny Windows executables that carry nothing but a version resource.
executable() {
  local name=$1 version=$2 target=$3 rc="$demo/executables/$1.rc"
  sed -e "s/@NAME@/$name/" -e "s/@VERSION@/$version/" -e "s/@COMMAS@/${version//./,}/" \
    "$fixtures/version.rc.in" >"$rc"
  x86_64-w64-mingw32-windres -O coff -i "$rc" -o "$rc.o" &&
    x86_64-w64-mingw32-gcc -Os -nostdlib -nostartfiles -Wl,-e,entry -s -o "$target" \
      tests/fixtures/version/tiny.c "$rc.o"
}
for program in Steerwell Fetchwell Datawell Watchwell Renewell Renewguard; do
  logged executables executable "$program" 9.0.3.0 "$bin/$program.exe"
done
logged executables executable TKSOA 5.2.1.0 "$tksoa/TKSOA.EXE"
printf '[GERAL]\r\nVersaoNfe=4.00\r\n' >"$tksoa/TKSOA.INI"

# The stand-in Service Control Manager's services: name|display name|state|start type|path.
services="$installation/services.txt"
{
  for program in Fetchwell Datawell Watchwell Renewell Renewguard; do
    echo "${program}Service|Tankora® Vanteo - $program|running|auto|$bin/$program.exe"
  done
  # Registered as Windows registers a path with a blank: quoted, with an argument (a "-" one:
  # in this POSIX demo a "/" would read as a folder of the path).
  echo "svcTKSOA|Tankora® TKSOA - Geral|running|auto|\"$tksoa/TKSOA.EXE\" -service"
  echo "FirebirdServerDefaultInstance|Firebird Server - DefaultInstance|running|auto|/usr/sbin/firebird"
} >"$services"

progress "Stand-in web services on a free loopback port (catalogue: Datawell 9.0.5.0, Watchwell 9.0.4.0)"
store="$demo/standin.sqlite3"
rm -f "$store" "$demo/standin.out"
"$standin_program" --port 0 --database "$store" --seed "$fixtures/catalogue.json" >"$demo/standin.out" 2>&1 &
standin_pid=$!
url=
for _ in $(seq 200); do
  url=$(sed -n 's/^Listening on //p' "$demo/standin.out")
  [ -n "$url" ] && break
  kill -0 "$standin_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$url" ] || {
  cat "$demo/standin.out" >&2
  die "the stand-in web services did not start"
}

# One monitoring run as the service would make it, reporting to the stand-in.
watchwell_run() {
  local run=$1 status=0
  WINDIR="$windows" VANTEO_SERVICES="$services" VANTEO_DEBUG_BASE_URL="$url" \
    "$bin/Watchwell" /RUNONCE >"$demo/watchwell-$run.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$demo/watchwell-$run.out" >&2
    tail -n 30 "$installation"/Vanteo/logs/Watchwell/*.log >&2 2>/dev/null || true
    die "Watchwell /RUNONCE ended with exit code $status (its log: $installation/Vanteo/logs/Watchwell)"
  fi
  local reports
  reports=$(sqlite3 "$store" "SELECT COUNT(*) FROM reports")
  [ "$reports" -eq "$run" ] || die "the monitoring service has $reports reports after Watchwell's run $run"
}

progress "Watchwell /RUNONCE: the first monitoring run"
watchwell_run 1

progress "The Pouso Alegre branch moves to Poços de Caldas; Watchwell /RUNONCE again"
logged databases scripts/firebird.sh execute "$main_database" "$fixtures/mudanca-cidade.sql"
watchwell_run 2

progress "What the monitoring service received"
query() { sqlite3 -separator ' ' "$store" "$1"; }
first=$(query "SELECT MIN(id) FROM reports")
latest=$(query "SELECT MAX(id) FROM reports")
echo
echo "The monitoring service received $(query "SELECT COUNT(*) FROM reports") reports:"
query "SELECT '  ' || received_at || '  ' || company_count || ' companies, head office ' ||
       (SELECT GROUP_CONCAT(DISTINCT c.cnpj_matriz) FROM companies c WHERE c.report_id = r.id)
       FROM reports r ORDER BY id"
echo "Companies in the latest report:"
query "SELECT printf('  %!-42s %-18s %!-24s %-11s point of sale %-8s IBPT %s until %s', razao_social, cnpj,
       cidade || '/' || uf, CASE matriz_filial WHEN 'M' THEN 'head office' ELSE 'branch' END, versao_tkwin,
       versao_ibpt, substr(data_vencimento_ibpt, 1, 10))
       FROM companies WHERE report_id = $latest ORDER BY position"
echo "Programs on the computer:"
query "SELECT DISTINCT '  Steerwell ' || versao_steerwell || ', Fetchwell ' || versao_fetchwell || ', Datawell ' ||
       versao_datawell || ', Watchwell ' || versao_watchwell || ', Renewell ' || versao_renewell ||
       ', Renewguard ' || versao_renewguard || '; TKSOA ' || versao_tksoa || ', NFe layout ' || versao_layout_nfe
       FROM companies WHERE report_id = $latest"
echo "Changed between the two runs:"
query "SELECT '  ' || b.razao_social || ': city ' || a.cidade || ' -> ' || b.cidade
       FROM companies a JOIN companies b ON a.\"empresaId\" = b.\"empresaId\" AND a.cnpj = b.cnpj
       WHERE a.report_id = $first AND b.report_id = $latest AND a.cidade IS NOT b.cidade ORDER BY b.position"
echo "The dashboard asks for attention to:"
curl -sS --max-time 30 "$url/" | grep -o '<span class="problem">[^<]*</span>' |
  sed -e 's/<[^>]*>//g' -e 's/; /\n/g' -e "s/&#39;/'/g" -e 's/&quot;/"/g' -e 's/&lt;/</g' -e 's/&gt;/>/g' \
    -e 's/&amp;/\&/g' | sed 's/^/  /' || echo "  nothing"
echo
echo "Watchwell's log: $installation/Vanteo/logs/Watchwell"
echo "Dashboard: $url/"
if [ "$once" = 1 ]; then
  exit 0
fi
echo "Serving until Ctrl+C."
wait "$standin_pid" || true
standin_pid=
