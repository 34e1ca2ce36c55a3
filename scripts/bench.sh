#!/usr/bin/env bash
# What the two services cost while they wait, side by side with the monitoring agents an
# administrator would otherwise run, and what the log writer costs per entry.
#
#   scripts/bench.sh [minutes] [--no-wine] [--no-peers] [--no-logwriter]
#
# Builds the POSIX release build (and the Windows product programs for the Wine rows), then:
#  1. starts Watchwell and Renewguard (POSIX release, foreground host) in an installation of
#     their own (Watchwell's first run reads a point-of-sale database on the Firebird server,
#     scripts/firebird.sh, and posts its companies to the stand-in monitoring service on the
#     build's Debug address), and the distribution's zabbix-agent, prometheus-node-exporter and collectd
#     with their default configuration on free loopback ports (installed when missing, under
#     the apt lock, never started as system services); the Windows programs as services of
#     Wine's manager in a prefix of their own (build/bench/wineprefix), Watchwell.exe in an
#     installation that lists no database, so that its first run posts an empty list to the
#     same stand-in, and beside them the floor: a service built here that only answers the
#     manager (tools/floorservice), what any idle service costs under Wine;
#  2. once the first task runs have ended, measures every one of them over the same window
#     of <minutes> (default 5): resident memory (RSS, PSS), CPU time per hour, wake-ups per
#     second (voluntary context switches of all threads), threads and open files; the Wine
#     rows add the working set Wine reports;
#  3. stops everything it started, then runs the log writer benchmark (1 and 4 threads, the
#     writer against the same lines written by hand), noting the machine's load;
#  4. prints the table, each Windows program's difference from the floor (resident and
#     proportional), and writes it to build/bench/bench-<date>.md (and build/bench/latest.md).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$(pwd)

minutes=5
wine_rows=1 peers=1 logwriter=1
for argument in "$@"; do
  case "$argument" in
  --no-wine) wine_rows=0 ;;
  --no-peers) peers=0 ;;
  --no-logwriter) logwriter=0 ;;
  *[!0-9.]* | '') echo "usage: scripts/bench.sh [minutes] [--no-wine] [--no-peers] [--no-logwriter]" >&2; exit 2 ;;
  *) minutes=$argument ;;
  esac
done
window=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); print (s < 10 ? 10 : s) }')

out="$repo/build/bench"
mkdir -p "$out"
work=$(mktemp -d /tmp/vanteo-bench.XXXXXX)
# The agents drop to their own users: they must reach their folders.
chmod 755 "$work"
log() { echo "bench: $*" >&2; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# --- what runs, by label -----------------------------------------------------------------
labels=()            # in table order
declare -A root_pid  # label -> the process started (its children belong to it)
declare -A note      # label -> what the row is
declare -A startup   # label -> seconds from process start to the first task run starting
declare -A first_run # label -> how the first task run ended
declare -A runs_before # label -> task runs started before the window

started_pids=()
wine_started=0
# Stops everything started here (also on an error or Ctrl+C).
stop_all() {
  set +e
  for pid in "${started_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${started_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null
  done
  if [ "$wine_started" = 1 ]; then
    for name in WatchwellService RenewguardService VanteoFloorService; do
      wine_run "$probe" remove "$name" >/dev/null 2>&1
    done
    rm -f "$windows_tkwin"
    WINEPREFIX="$wineprefix" timeout 60 wineserver -k >/dev/null 2>&1
  fi
  started_pids=()
  wine_started=0
  set -e
}
database=""
firebird_leased=0
# Gives back what Watchwell's installation took: its database and the lease on the server.
release_database() {
  [ -n "$database" ] && "$repo/scripts/firebird.sh" drop "$database" >/dev/null 2>&1
  [ "$firebird_leased" = 1 ] && "$repo/scripts/firebird.sh" stop >/dev/null 2>&1
  database="" firebird_leased=0
}
trap 'stop_all; release_database; rm -rf "$work"' EXIT
# Interrupted, or its output gone: the exit still stops what was started.
trap 'exit 130' INT TERM HUP
trap 'exit 141' PIPE

# A loopback port nobody listens on.
free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 12000)) # zabbix-agent takes ports up to 32767
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# Starts a command in the background as a row of the table. Usage: start_row <label> <note> <command...>
start_row() {
  local label=$1 description=$2
  shift 2
  "$@" </dev/null >"$work/$label.out" 2>&1 &
  started_pids+=($!)
  root_pid[$label]=$!
  note[$label]=$description
  labels+=("$label")
}

# --- build ---------------------------------------------------------------------------------
# Quiet unless it fails.
build() {
  local preset=$1
  shift
  { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$(nproc)" --target "$@"; } \
    >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; exit 1; }
}
log "building the POSIX release build"
targets=(Watchwell Renewguard WebServicesStandIn ScramblePassword)
[ "$logwriter" = 1 ] && targets+=(vanteo_log_benchmark)
build posix-release "${targets[@]}"
release="$repo/build/posix-release"
if [ "$wine_rows" = 1 ]; then
  log "building the Windows product programs"
  build windows-product Watchwell Renewguard scmprobe memprobe floorservice
fi

# --- the peers -----------------------------------------------------------------------------
install_peers() {
  local missing=()
  command -v zabbix_agentd >/dev/null || missing+=(zabbix-agent)
  command -v prometheus-node-exporter >/dev/null || missing+=(prometheus-node-exporter)
  { command -v collectd >/dev/null && [ -f /etc/collectd/collectd.conf ]; } || missing+=(collectd-core collectd)
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  local sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd=sudo
  # Installed, not started: while the lock is held, a policy that refuses every service
  # start stands in for the machine's own when it has none.
  $sudo_cmd flock /tmp/apt.lock bash -c '
    policy=/usr/sbin/policy-rc.d
    own=0
    if [ ! -e "$policy" ]; then
      printf "#!/bin/sh\nexit 101\n" >"$policy" && chmod 755 "$policy" && own=1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq --no-install-recommends "$@" >/dev/null ||
      { apt-get update -qq && apt-get install -y -qq --no-install-recommends "$@" >/dev/null; }
    status=$?
    [ $own = 1 ] && rm -f "$policy"
    exit $status' install "${missing[@]}"
}

version_of() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null | sed 's/^[0-9]*://; s/[+-].*//'; }

start_peers() {
  local dir port
  # zabbix-agent: the distribution's configuration, listening on loopback only, its pid and
  # log files in its own folder. It drops root for the zabbix user, who must write there.
  dir="$work/zabbix"
  mkdir -p "$dir"
  id zabbix >/dev/null 2>&1 && chown zabbix "$dir"
  port=$(free_port)
  sed -e "s|^PidFile=.*|PidFile=$dir/zabbix_agentd.pid|" -e "s|^LogFile=.*|LogFile=$dir/zabbix_agentd.log|" \
    /etc/zabbix/zabbix_agentd.conf >"$dir/zabbix_agentd.conf"
  printf 'ListenIP=127.0.0.1\nListenPort=%s\n' "$port" >>"$dir/zabbix_agentd.conf"
  start_row zabbix "zabbix-agent $(version_of zabbix-agent), port $port" \
    zabbix_agentd -f -c "$dir/zabbix_agentd.conf"

  port=$(free_port)
  start_row node_exporter "prometheus-node-exporter $(version_of prometheus-node-exporter), port $port" \
    prometheus-node-exporter --web.listen-address="127.0.0.1:$port"

  # collectd: the distribution's configuration (it listens on no port), its files in its own folder.
  dir="$work/collectd"
  mkdir -p "$dir"
  {
    printf 'BaseDir "%s"\nPIDFile "%s/collectd.pid"\n' "$dir" "$dir"
    sed -e "s|\"/var/lib/collectd/rrd\"|\"$dir/rrd\"|" /etc/collectd/collectd.conf
  } >"$dir/collectd.conf"
  start_row collectd "collectd $(version_of collectd-core)" collectd -f -C "$dir/collectd.conf"
}

# --- our services ----------------------------------------------------------------------------
# An installation of its own for each program: <root>/bin/<Program>, logs in <root>/logs, the
# Windows folder (TKWin.ini) in <root>/windows.
declare -A start_ns install_root
watchwell_note=""

# Watchwell's installation: the point-of-sale product in <root>/pos with one database (a head
# office and its branches) on the Firebird server, Vanteo.ini with the Debug environment and the
# server's account, and the stand-in monitoring service on the release build's Debug address.
# When another program holds that port, the Release environment instead: the run then reads the
# database and its post fails, and nobody else's service gets it.
# The stand-in monitoring service on the release build's Debug address (the product's is the
# same default), unless another program holds that port. Sets standin_up.
standin_up=0
start_standin() {
  local url port
  url=$(sed -n 's/^VANTEO_MONITORING_URL_DEBUG:[A-Z]*=//p' "$release/CMakeCache.txt")
  port=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)$|\1|p' <<<"$url")
  if [ -n "$port" ] && ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    "$release/tools/WebServicesStandIn/WebServicesStandIn" --port "$port" --database "$work/web.sqlite3" \
      </dev/null >"$work/standin.out" 2>&1 &
    started_pids+=($!)
    for _ in $(seq 100); do
      grep -q '^Listening on' "$work/standin.out" && { standin_up=1; break; }
      sleep 0.1
    done
  fi
  if [ $standin_up = 1 ]; then
    watchwell_note="Watchwell posts to the stand-in monitoring service at $url"
  else
    watchwell_note="Watchwell's Debug address ${url:-?} was taken by another program: Release environment, the post fails"
  fi
}

prepare_watchwell() {
  local root=$1 password
  "$repo/scripts/firebird.sh" start >/dev/null
  firebird_leased=1
  database="$("$repo/scripts/firebird.sh" datadir)/vanteo-bench-$$.fdb"
  (cd "$repo/tests/fixtures/firebird" &&
    "$repo/scripts/firebird.sh" create "$database" schema.sql perfil-registro.sql empresas.sql ibpt.sql)
  mkdir -p "$root/pos/config"
  printf '[Instalacao]\r\nDiretorio=%s\r\n' "$root/pos" >"$root/windows/TKWin.ini"
  printf '[BDados]\r\nPrincipal=localhost:%s\r\n[BDadosConfig]\r\nBDadosPadrao=Principal\r\n' "$database" \
    >"$root/pos/config/TKWin.ini"
  # The package's file is shell assignments; the password travels on a pipe, never as an argument.
  password=$( (. /etc/firebird/3.0/SYSDBA.password && printf '%s\n' "$ISC_PASSWORD") |
    "$release/tools/ScramblePassword/ScramblePassword")
  printf '[GENERAL]\r\nEnvironment=%s\r\n[DATABASE]\r\nUsername=SYSDBA\r\nPassword=%s\r\n' $((1 - standin_up)) \
    "$password" >"$root/bin/Vanteo.ini"
}

start_ours() {
  local product=$1 root="$work/$1"
  mkdir -p "$root/bin" "$root/windows"
  cp "$release/$product" "$root/bin/$product"
  install_root[$product]=$root
  [ "$product" = Watchwell ] && prepare_watchwell "$root"
  start_ns[$product]=$(date +%s%N)
  start_row "$product" "$product (POSIX release, foreground host)" env WINDIR="$root/windows" "$root/bin/$product"
}

# A row's log entries as UTF-8 text, CR removed (the label of a Windows program ends in ".exe").
entries_of() {
  cat "${install_root[$1]}/logs/${1%.exe}/"*.log 2>/dev/null | iconv -f WINDOWS-1252 -t UTF-8 | tr -d '\r'
}
# How a row's first run ended, once its end banner is in the log.
record_first_run() {
  if entries_of "$1" | grep -q 'EXECUÇÃO CONCLUÍDA COM SUCESSO'; then
    first_run[$1]="ended with the success banner"
  else
    first_run[$1]="ended with the error banner"
  fi
}

# Waits until the first task run of a program has ended (its start banner comes within
# <start limit> seconds, its end within <end limit>); records the start-up time: process start
# to the start banner. False when there was no run.
wait_first_run() {
  local product=$1 start_limit=$2 end_limit=$3 i
  for ((i = 0; i < start_limit * 10; i++)); do
    entries_of "$product" | grep -q 'EXECUÇÃO INICIADA' && break
    sleep 0.1
  done
  for ((i = 0; i < end_limit * 10; i++)); do
    if entries_of "$product" | grep -qE 'EXECUÇÃO (CONCLUÍDA|FINALIZADA)'; then
      local file day clock banner_ms
      record_first_run "$product"
      file=$(ls "${install_root[$product]}/logs/$product/"*.log | head -1)
      day=$(basename "$file" .log | sed 's/.*-\([0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\)$/\1/')
      clock=$(entries_of "$product" | grep -m1 'EXECUÇÃO INICIADA' | awk '{ print $2 }')
      banner_ms=$(date -d "$day $clock" +%s%3N)
      startup[$product]=$(awk -v b="$banner_ms" -v s="${start_ns[$product]}" 'BEGIN { printf "%.3f", (b - s / 1e6) / 1000 }')
      return 0
    fi
    entries_of "$product" | grep -q 'EXECUÇÃO INICIADA' || return 1
    sleep 0.1
  done
  return 1
}

# --- the Windows programs under Wine ---------------------------------------------------------
wineprefix="$out/wineprefix"
probe="$repo/build/windows-product/tools/scmprobe/scmprobe.exe"
memprobe="$repo/build/windows-product/tools/memprobe/memprobe.exe"
floor="$repo/build/windows-product/tools/floorservice/floorservice.exe"
wine_run() { VANTEO_WINEPREFIX="$wineprefix" timeout 300 "$repo/scripts/wine-run.sh" "$@"; }
# A path as the Windows programs see it (Z: is the Linux root).
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
# The prefix's Windows folder holds Watchwell.exe's TKWin.ini while the bench runs.
windows_tkwin="$wineprefix/drive_c/windows/TKWin.ini"

# Watchwell.exe's installation: a point-of-sale folder whose config\TKWin.ini lists no
# database, so that its first run reads the installation, the versions and the services, and
# posts an empty list to the product's Debug address (the stand-in, when it is up).
prepare_wine_watchwell() {
  local root=$1
  mkdir -p "$root/pos/config"
  printf '[BDados]\r\n' >"$root/pos/config/TKWin.ini"
  printf '[GENERAL]\r\nEnvironment=%s\r\n' $((1 - standin_up)) >"$root/bin/Vanteo.ini"
  rm -f "$windows_tkwin"
  printf '\xEF\xBB\xBF[Instalacao]\r\nDiretorio=%s\r\n' "$(windows_path "$root/pos")" >"$windows_tkwin"
}

start_wine() {
  local product name
  wine_started=1
  # A server of the prefix's own that stays until the end: otherwise the prefix's session
  # ends with the last program started here, and Wine's manager shuts the services down.
  # (A prefix not made yet is made by wine-run.sh with such a server.)
  if [ -f "$wineprefix/.vanteo-ready" ]; then
    WINEPREFIX="$wineprefix" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$wineprefix" wineserver -p </dev/null >/dev/null 2>&1
  fi
  mkdir -p "$work/wine/floor"
  cp "$floor" "$work/wine/floor/"
  wine_run "$probe" remove VanteoFloorService >/dev/null 2>&1 || true
  wine_run "$probe" create VanteoFloorService "$(windows_path "$work/wine/floor/floorservice.exe")" >/dev/null ||
    log "the floor service could not be registered"
  [ "$(wine_run "$probe" start VanteoFloorService 120 | tr -d '\r')" = RUNNING ] ||
    log "the floor service did not reach RUNNING under Wine"
  for product in Watchwell Renewguard; do
    name=${product}Service
    mkdir -p "$work/wine/$product/bin"
    cp "$repo/build/windows-product/$product.exe" "$work/wine/$product/bin/"
    install_root[$product.exe]="$work/wine/$product"
    [ "$product" = Watchwell ] && prepare_wine_watchwell "$work/wine/$product"
    wine_run "$probe" remove "$name" >/dev/null 2>&1 || true
    wine_run "$work/wine/$product/bin/$product.exe" /INSTALL /SILENT >/dev/null 2>&1 || log "$product.exe /INSTALL failed"
    [ "$(wine_run "$probe" start "$name" 120 | tr -d '\r')" = RUNNING ] || log "$name did not reach RUNNING under Wine"
  done
}

# The Linux process of a Windows program running under Wine: its command line is the
# program's Windows path (Z: is the Linux root).
wine_process() {
  local expected="Z:${1//\//\\}" process command
  for process in /proc/[0-9]*; do
    command=$(tr -d '\0' 2>/dev/null <"$process/cmdline") || continue
    if [[ "$command" == "$expected"* ]]; then
      echo "${process#/proc/}"
      return 0
    fi
  done
  return 1
}

# --- sampling --------------------------------------------------------------------------------
# A row's processes: the one started and its descendants.
pids_of() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      for (p in parent) {
        for (q = p; q != "" && q != 0; q = parent[q])
          if (q == root) { print p; break }
      }
    }'
}

samples="$work/samples"
# One sample of every row: per thread its voluntary and involuntary context switches and its
# CPU time in ns (schedstat); per process its CPU time in clock ticks (stat, which keeps the
# time of threads that have ended).
sample() {
  local index=$1 label pid task
  for label in "${labels[@]}"; do
    for pid in $(pids_of "${root_pid[$label]}"); do
      awk -v i="$index" -v l="$label" -v p="$pid" '{ sub(/.*\) /, ""); print "P", i, l, p, $12 + $13 }' \
        "/proc/$pid/stat" 2>/dev/null
      for task in /proc/"$pid"/task/*; do
        {
          awk '/^voluntary_ctxt_switches/ { v = $2 } /^nonvoluntary_ctxt_switches/ { n = $2 } END { printf "%s %s ", v, n }' \
            "$task/status" && awk '{ print $1 }' "$task/schedstat"
        } 2>/dev/null | awk -v i="$index" -v l="$label" -v t="${task##*/}" 'NF == 3 { print "T", i, l, t, $0 }'
      done
    done
  done >>"$samples"
}

# Memory, threads and open files of every row, now:
# "<label> <rss kB> <pss kB> <threads> <files> <processes> <private kB>".
snapshot() {
  local label pid
  for label in "${labels[@]}"; do
    local rss=0 pss=0 private=0 threads=0 files=0 processes=0
    for pid in $(pids_of "${root_pid[$label]}"); do
      [ -r "/proc/$pid/smaps_rollup" ] || continue
      read -r r p u < <(awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } /^Private_(Clean|Dirty):/ { u += $2 }
        END { print r + 0, p + 0, u + 0 }' "/proc/$pid/smaps_rollup")
      rss=$((rss + r)) pss=$((pss + p)) private=$((private + u)) processes=$((processes + 1))
      threads=$((threads + $(ls "/proc/$pid/task" | wc -l)))
      files=$((files + $(ls "/proc/$pid/fd" 2>/dev/null | wc -l)))
    done
    echo "$label $rss $pss $threads $files $processes $private"
  done
}

# Where a program's resident memory lies, by origin of the mapping:
# "<ours kB> <C/C++ runtime kB> <HTTP and TLS libraries kB> <Firebird client kB> <other kB>".
# Ours: the program's file, its heap, its threads' stacks and other anonymous memory.
rss_by_origin() {
  awk -v exe="$(readlink "/proc/$1/exe")" '
    /^[0-9a-f]+-[0-9a-f]+ / { path = $0; for (i = 1; i <= 5; i++) sub(/^[^ ]+ +/, "", path); if (NF < 6) path = "" }
    /^Rss:/ {
      if (path == "" || path == exe || path ~ /^\[(heap|stack)/) o = "ours"
      else if (path ~ /\/(libc|libm|libstdc\+\+|libgcc_s|ld-linux-x86-64)[.-]/ || path ~ /^\[v/ || path ~ /\/locale\//) o = "runtime"
      else if (path ~ /\/lib(fbclient|tommath)\./) o = "firebird"
      else if (path ~ /\/lib[^\/]*\.so/) o = "http"
      else o = "other"
      kb[o] += $2
    }
    END { print kb["ours"] + 0, kb["runtime"] + 0, kb["http"] + 0, kb["firebird"] + 0, kb["other"] + 0 }' \
    "/proc/$1/smaps" 2>/dev/null
}

# Per row over the window: "<label> <cpu s per hour> <wake-ups/s> <involuntary/s>". A thread or
# process first seen after the first sample was born in the window and counts from zero.
rates() {
  awk -v seconds="$1" -v hz="$(getconf CLK_TCK)" '
    $1 == "T" {
      k = $3 SUBSEP $4
      if (!(k in v0)) { v0[k] = $2 == 0 ? $5 : 0; n0[k] = $2 == 0 ? $6 : 0; s0[k] = $2 == 0 ? $7 : 0 }
      v1[k] = $5; n1[k] = $6; s1[k] = $7; row[$3] = 1
    }
    $1 == "P" {
      k = $3 SUBSEP $4
      if (!(k in c0)) c0[k] = $2 == 0 ? $5 : 0
      c1[k] = $5; row[$3] = 1
    }
    END {
      for (k in v1) { split(k, a, SUBSEP); vol[a[1]] += v1[k] - v0[k]; inv[a[1]] += n1[k] - n0[k]; ns[a[1]] += s1[k] - s0[k] }
      for (k in c1) { split(k, a, SUBSEP); ticks[a[1]] += c1[k] - c0[k] }
      for (r in row) {
        cpu = ns[r] / 1e9
        if (ticks[r] / hz > cpu + 1 / hz) cpu = ticks[r] / hz
        printf "%s %.3f %.2f %.2f\n", r, cpu / seconds * 3600, vol[r] / seconds, inv[r] / seconds
      }
    }' "$samples"
}

# --- run -------------------------------------------------------------------------------------
if [ "$peers" = 1 ]; then
  install_peers
fi
start_standin
if [ "$wine_rows" = 1 ]; then
  log "starting the Windows programs as services under Wine (prefix $wineprefix)"
  start_wine
fi
[ "$peers" = 1 ] && start_peers
for product in Watchwell Renewguard; do start_ours "$product"; done

log "waiting for the first task runs"
for product in Watchwell Renewguard; do
  if ! wait_first_run "$product" 30 600; then
    startup[$product]="no run"
    log "$product: no task run"
  fi
done
# The Windows programs' first runs too, from their own logs.
if [ "$wine_rows" = 1 ]; then
  for label in Watchwell.exe Renewguard.exe; do
    for ((i = 0; i < 1200; i++)); do
      if entries_of "$label" | grep -qE 'EXECUÇÃO (CONCLUÍDA|FINALIZADA)'; then
        record_first_run "$label"
        break
      fi
      sleep 0.1
    done
    [ -n "${first_run[$label]:-}" ] || log "$label: no task run ended"
  done
fi
sleep 5
for label in "${labels[@]}"; do
  kill -0 "${root_pid[$label]}" 2>/dev/null || { log "$label is not running: $(tail -3 "$work/$label.out")"; exit 1; }
done
if [ "$wine_rows" = 1 ]; then
  pid=$(wine_process "$work/wine/floor/floorservice.exe" || true)
  if [ -n "$pid" ]; then
    labels+=(floor.exe)
    root_pid[floor.exe]=$pid
    note[floor.exe]="floor: a service that only answers the manager (Windows, same tool chain, Wine)"
  else
    log "the floor service: no process under Wine"
  fi
  for product in Watchwell Renewguard; do
    pid=$(wine_process "$work/wine/$product/bin/$product.exe" || true)
    if [ -n "$pid" ]; then
      labels+=("$product.exe")
      root_pid[$product.exe]=$pid
      note[$product.exe]="$product.exe (Windows product build, Wine $("$(command -v wine64 || command -v wine)" --version 2>/dev/null | sed 's/^wine-//; s/ .*//'))"
    else
      log "$product.exe: no process under Wine"
    fi
  done
fi

load_before=$(load)
log "measuring ${window} s (load $load_before)"
runs_started() { entries_of "$1" | grep -c 'EXECUÇÃO INICIADA' || true; }
for product in Watchwell Renewguard; do runs_before[$product]=$(runs_started "$product"); done
# The window runs from the middle of the first sample to the middle of the last.
now() { date +%s.%N; }
a=$(now)
sample 0
b=$(now)
window_start=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", (a + b) / 2 }')
deadline=$(awk -v s="$window_start" -v w="$window" 'BEGIN { printf "%.3f", s + w }')
step=$((window / 30 > 10 ? window / 30 : 10))
index=1
while :; do
  left=$(awk -v d="$deadline" -v n="$(now)" 'BEGIN { l = d - n; print (l < 0 ? 0 : l) }')
  if awk -v l="$left" -v s="$step" 'BEGIN { exit !(l <= s) }'; then
    sleep "$left"
    break
  fi
  sleep "$step"
  sample "$index"
  index=$((index + 1))
done
a=$(now)
sample final
b=$(now)
window_end=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", (a + b) / 2 }')
load_after=$(load)
seconds=$(awk -v a="$window_start" -v b="$window_end" 'BEGIN { printf "%.1f", b - a }')
runs_in_window=""
for product in Watchwell Renewguard; do
  runs_in_window+="${runs_in_window:+, }$product $(($(runs_started "$product") - ${runs_before[$product]}))"
done
posted=""
[ -f "$work/web.sqlite3" ] && posted=$(sqlite3 "$work/web.sqlite3" "SELECT COUNT(*) FROM reports" 2>/dev/null || true)
snapshot >"$work/snapshot"
declare -A origins
for product in Watchwell Renewguard; do origins[$product]=$(rss_by_origin "${root_pid[$product]}"); done
rates "$seconds" >"$work/rates"
declare -A wine_memory
if [ "$wine_rows" = 1 ]; then
  for product in Watchwell Renewguard; do
    report=$(wine_run "$memprobe" "${product}Service" 2>/dev/null | tr -d '\r' || true)
    ws=$(sed -n 's/^workingset=//p' <<<"$report")
    pws=$(sed -n 's/^privateworkingset=//p' <<<"$report")
    wine_memory[$product.exe]=$(awk -v ws="$ws" -v pws="$pws" 'BEGIN {
      if (ws == "") { print "not reported (not running?)"; exit }
      printf "working set %.1f MiB; private working set %s", ws / 1048576,
        (pws ~ /^[0-9]+$/ ? sprintf("%.1f MiB", pws / 1048576) : "not reported by Wine") }')
  done
fi
# The programs' logs, for a look afterwards.
rm -rf "$out/last-run"
for product in Watchwell Renewguard; do
  mkdir -p "$out/last-run/$product"
  cp -r "$work/$product/logs" "$out/last-run/$product/" 2>/dev/null || true
  if [ "$wine_rows" = 1 ]; then cp -r "$work/wine/$product/logs" "$out/last-run/$product.exe" 2>/dev/null || true; fi
done

log "stopping what was started"
stop_all

# --- the log writer ----------------------------------------------------------------------------
declare -A entries
if [ "$logwriter" = 1 ]; then
  logwriter_load_before=$(load)
  log "log writer benchmark (load $logwriter_load_before)"
  # Run from a program folder of its own, so the writer writes where it would for a program.
  mkdir -p "$work/logwriter/bin"
  cp "$release/tests/benchmark/vanteo_log_benchmark" "$work/logwriter/bin/"
  "$work/logwriter/bin/vanteo_log_benchmark" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/logwriter.json"
  logwriter_load_after=$(load)
  while read -r name rate; do entries[$name]=$rate; done < <(
    jq -r '.benchmarks[] | select(.aggregate_name == "median") | "\(.run_name) \(.items_per_second)"' \
      "$work/logwriter.json" | sed -E 's|^BM_([A-Za-z]+)/real_time/threads:([0-9]+)|\1:\2|')
  cp "$work/logwriter.json" "$out/logwriter-latest.json"
fi

# --- the table -------------------------------------------------------------------------------
declare -A rss pss uss threads files processes cpu wake preempted
while read -r label r p t f n u; do
  rss[$label]=$r pss[$label]=$p threads[$label]=$t files[$label]=$f processes[$label]=$n uss[$label]=$u
done <"$work/snapshot"
while read -r label c w v; do cpu[$label]=$c wake[$label]=$w preempted[$label]=$v; done <"$work/rates"
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
is_ours() { [ "$1" = Watchwell ] || [ "$1" = Renewguard ]; }
is_peer() { [ "$1" = zabbix ] || [ "$1" = node_exporter ] || [ "$1" = collectd ]; }

# The lightest peer by each measure.
peer_rss="" peer_cpu=""
for label in "${labels[@]}"; do
  is_peer "$label" || continue
  [ -z "$peer_rss" ] || [ "${rss[$label]}" -lt "${rss[$peer_rss]}" ] && peer_rss=$label
  [ -z "$peer_cpu" ] || awk -v a="${cpu[$label]}" -v b="${cpu[$peer_cpu]}" 'BEGIN { exit !(a < b) }' && peer_cpu=$label
done
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b ? "met" : "MISSED") }'; }

stamp=$(date '+%Y-%m-%d %H:%M %Z')
report="$out/bench-$(date +%Y%m%d-%H%M%S).md"
{
  echo "# Idle footprint and log writer cost"
  echo
  echo "$stamp; $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs; $(uname -sr)."
  echo "Idle window: $seconds s, after the first task runs had ended; load average $load_before at its start, $load_after at its end."
  echo "Task runs started within the window: $runs_in_window."
  for product in Watchwell Renewguard; do
    echo "$product's first run ${first_run[$product]:-did not happen}."
    [ "$wine_rows" = 1 ] && echo "$product.exe's first run ${first_run[$product.exe]:-did not happen}."
  done
  echo "$watchwell_note${posted:+ (reports stored there: $posted)}."
  echo
  echo "| program | RSS MiB | PSS MiB | CPU s per hour | wake-ups/s | preempted/s | threads | open files | start → first run s |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  for label in "${labels[@]}"; do
    [ -n "${rss[$label]:-}" ] || continue
    name=${note[$label]}
    [ "${processes[$label]}" -gt 1 ] && name="$name (${processes[$label]} processes)"
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$(mib "${rss[$label]}")" \
      "$(mib "${pss[$label]}")" "${cpu[$label]:-?}" "${wake[$label]:-?}" "${preempted[$label]:-?}" \
      "${threads[$label]}" "${files[$label]}" "${startup[$label]:-}"
  done
  echo
  echo "Where our programs' resident memory lies (MiB):"
  for product in Watchwell Renewguard; do
    read -r o r h f x <<<"${origins[$product]:-0 0 0 0 0}"
    echo "- $product: our code and data $(mib "$o"), C and C++ run-time $(mib "$r"), the HTTP client's libraries (libcurl, OpenSSL and what the distribution links to them) $(mib "$h"), Firebird client $(mib "$f"), other $(mib "$x")"
  done
  if [ "$wine_rows" = 1 ]; then
    echo
    echo "The Windows programs under Wine, as Wine reports them (for the record; their rows above are the Linux side of the Wine process):"
    for label in Watchwell.exe Renewguard.exe; do
      echo "- $label: ${wine_memory[$label]:-not running}${uss[$label]:+; private memory on the Linux side $(mib "${uss[$label]}") MiB}"
    done
  fi
  if [ "$wine_rows" = 1 ] && [ -n "${rss[floor.exe]:-}" ]; then
    echo
    echo "The Windows programs against the floor, idle after their first run (MiB):"
    echo
    echo "| program | RSS | RSS − floor | PSS | PSS − floor | threads (floor ${threads[floor.exe]}) |"
    echo "|---|---:|---:|---:|---:|---:|"
    for label in Watchwell.exe Renewguard.exe; do
      [ -n "${rss[$label]:-}" ] || continue
      printf '| %s | %s | %s | %s | %s | %s |\n' "$label" "$(mib "${rss[$label]}")" \
        "$(mib $((${rss[$label]} - ${rss[floor.exe]})))" "$(mib "${pss[$label]}")" \
        "$(mib $((${pss[$label]} - ${pss[floor.exe]})))" "${threads[$label]}"
    done
  fi
  if [ "$logwriter" = 1 ]; then
    echo
    echo "Log writer, entries per second (median of 5; load average $logwriter_load_before before, $logwriter_load_after after):"
    echo
    echo "| threads | the writer (open, append, close per entry) | same lines, open-append-close by hand | same lines, file kept open | kept open ÷ writer |"
    echo "|---:|---:|---:|---:|---:|"
    for n in 1 4; do
      awk -v n="$n" -v w="${entries[Writer:$n]:-0}" -v h="${entries[OpenAppendClose:$n]:-0}" -v k="${entries[KeptOpen:$n]:-0}" \
        'BEGIN { printf "| %d | %.0f | %.0f | %.0f | %.1f |\n", n, w, h, k, (w > 0 ? k / w : 0) }'
    done
  fi
  echo
  echo "Targets:"
  for label in Watchwell Renewguard; do
    [ -n "${rss[$label]:-}" ] || continue
    if [ -n "$peer_rss" ]; then
      echo "- $label idle RSS ≤ half the lightest peer's (${note[$peer_rss]%%,*}, $(mib "${rss[$peer_rss]}") MiB): $(verdict "${rss[$label]}" "$((${rss[$peer_rss]} / 2))")"
    fi
    if [ -n "$peer_cpu" ]; then
      echo "- $label idle CPU ≤ the lightest peer's (${note[$peer_cpu]%%,*}, ${cpu[$peer_cpu]} s/h): $(verdict "${cpu[$label]}" "${cpu[$peer_cpu]}")"
    fi
    echo "- $label ≤ 1 wake-up per second: $(verdict "${wake[$label]}" 1.0)"
  done
  if [ "$wine_rows" = 1 ] && [ -n "${rss[floor.exe]:-}" ]; then
    for label in Watchwell.exe Renewguard.exe; do
      [ -n "${rss[$label]:-}" ] || continue
      echo "- $label idle RSS within 2 MiB of the floor's: $(verdict "${rss[$label]}" $((${rss[floor.exe]} + 2048)))"
      echo "- $label idle PSS within 2 MiB of the floor's: $(verdict "${pss[$label]}" $((${pss[floor.exe]} + 2048)))"
    done
  fi
  if [ "$logwriter" = 1 ]; then
    echo "- log writer ≥ 20,000 entries/s on one thread: $(verdict 20000 "${entries[Writer:1]:-0}")"
  fi
} >"$report"
cp "$report" "$out/latest.md"
cat "$report"
echo
echo "Written to ${report#"$repo"/}"
