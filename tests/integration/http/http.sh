#!/usr/bin/env bash
# Usage: http.sh <runner or ""> <http_tests program> <WebServicesStandIn program> <work folder>
# Stands up the outside world of the HTTP tests on loopback, each on a free port: the
# stand-in web services over HTTP, again over HTTPS with a certificate made here by a
# throwaway test authority, and tinyproxy with basic authentication. Then runs the tests
# (under the runner, Wine for the Windows build) with their addresses in the environment,
# and stops everything it started, whatever happened. VANTEO_GTEST_FILTER runs only the
# tests it names (a GoogleTest filter).
set -u
runner=$1 tests=$2 standin=$3 work=$4
. "$(dirname "$0")/../../support/listening.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -x "$standin" ] || fail "the stand-in web services program is missing at $standin: build the posix preset first" \
  "(scripts/build.sh builds it before the Windows build), or point the CMake setting VANTEO_WEB_STANDIN_PROGRAM at it"
command -v tinyproxy >/dev/null || fail "tinyproxy is not installed: run scripts/setup.sh"
command -v openssl >/dev/null || fail "openssl is not installed: run scripts/setup.sh"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT
trap "exit 1" INT TERM

rm -rf "$work"
mkdir -p "$work"

# A test authority and a certificate for "localhost" signed by it; the keys live only as
# long as this run.
certificates() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vanteo test authority" \
    -keyout "$work/ca.key" -out "$work/ca.pem" &&
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$work/server.key" -out "$work/server.csr" &&
    printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$work/server.ext" &&
    openssl x509 -req -days 2 -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
      -extfile "$work/server.ext" -out "$work/server.pem"
}
certificates >"$work/openssl.log" 2>&1 || {
  cat "$work/openssl.log" >&2
  fail "could not make the test certificates"
}

# Starts a stand-in on a free port and sets started_url to its base address. Not run in a
# subshell, so that its process is remembered for the clean-up.
started_url= started_pid=
start_standin() {
  local name=$1
  shift
  "$standin" --port 0 --database "$work/$name.sqlite3" "$@" >"$work/$name.out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  started_pid=$pid
  started_url=$(listening_address "$work/$name.out" "$pid")
}
start_standin plain || fail "the stand-in web services did not start"
plain=$started_url plain_pid=$started_pid
# The HTTPS one shares the plain one's storage, so what is seeded through one shows in both.
# Its redirects may lead to the plain one (the downgrade the client must refuse).
start_standin secure --database "$work/plain.sqlite3" --cert "$work/server.pem" --key "$work/server.key" \
  --redirect-base "$plain" ||
  fail "the stand-in web services did not start with TLS"
secure=$started_url secure_pid=$started_pid
tls_port=${secure##*:}

# Servers that take their time (slow redirect chains, silence after a redirect, a body that
# trickles, a body read slowly; TLS handshakes, answers and proxies that trickle or stall), for
# the whole-request deadline, and one that redirects wherever it is asked to, on IPv4 and IPv6.
python3 "$(dirname "$0")/slow_server.py" --tls-upstream "${secure#https://}" --http-upstream "${plain#http://}" \
  >"$work/slow.out" 2>&1 &
pids+=("$!")
slow=$(listening_address "$work/slow.out" "$!" 100) || fail "the slow server did not start"
raw_listener() { sed -n "s/^$1 //p" "$work/slow.out"; }

# tinyproxy takes its port from its configuration: try free-looking ports until one holds.
proxy_user=vanteo proxy_password=Senha-123
proxy_port=
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  cat >"$work/tinyproxy.conf" <<EOF
Port $port
Listen 127.0.0.1
Timeout 30
Allow 127.0.0.1
MaxClients 20
BasicAuth $proxy_user $proxy_password
LogFile "$work/tinyproxy.log"
LogLevel Info
EOF
  tinyproxy -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.out" 2>&1 &
  pid=$!
  # Its own word that it holds the port (another program listening there would answer too).
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    if grep -q "Accepting connections" "$work/tinyproxy.log" 2>/dev/null; then
      proxy_port=$port
      break
    fi
    sleep 0.1
  done
  if [ -n "$proxy_port" ]; then
    pids+=("$pid")
    break
  fi
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -f "$work/tinyproxy.log"
done
[ -n "$proxy_port" ] || fail "tinyproxy did not start (see $work/tinyproxy.log)"

export VANTEO_TEST_STANDIN=$plain
export VANTEO_TEST_SLOW_SERVER=$slow
export VANTEO_TEST_SLOW_SERVER_IPV6=$(sed -n 's/^IPv6 on //p' "$work/slow.out")
for name in tls-trickle tls-stall http-trickle proxy-stall proxy-trickle; do
  variable=VANTEO_TEST_$(tr 'a-z-' 'A-Z_' <<<"$name")
  export "$variable=$(raw_listener "$name")"
done
export VANTEO_TEST_STANDIN_TLS="https://localhost:$tls_port"
export VANTEO_TEST_STANDIN_TLS_PORT=$tls_port
export VANTEO_TEST_CA=$work/ca.pem
export VANTEO_TEST_PROXY_HOST=127.0.0.1 VANTEO_TEST_PROXY_PORT=$proxy_port
export VANTEO_TEST_PROXY_USER=$proxy_user VANTEO_TEST_PROXY_PASSWORD=$proxy_password
# Proxies of the environment must play no part: every request would fail through these.
export http_proxy=http://127.0.0.1:1 https_proxy=http://127.0.0.1:1 HTTP_PROXY=http://127.0.0.1:1
export HTTPS_PROXY=http://127.0.0.1:1 ALL_PROXY=http://127.0.0.1:1 all_proxy=http://127.0.0.1:1
# Wine passes the environment on to the Windows program.
export WINEDEBUG=${WINEDEBUG:--all}

status=0
if [ -n "$runner" ]; then
  timeout 500 "$runner" "$tests" --gtest_brief=1 ${VANTEO_GTEST_FILTER:+--gtest_filter=$VANTEO_GTEST_FILTER} || status=1
else
  timeout 500 "$tests" --gtest_brief=1 ${VANTEO_GTEST_FILTER:+--gtest_filter=$VANTEO_GTEST_FILTER} || status=1
fi

# The stand-in stops cleanly on SIGTERM and on SIGINT, within a few seconds.
stop_standin() {
  local pid=$1 signal=$2 name=$3
  kill "-$signal" "$pid"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: the stand-in ($name) did not stop on SIG$signal" >&2
    status=1
  elif ! wait "$pid" || ! grep -q '^Stopped$' "$work/$name.out"; then
    echo "FAIL: the stand-in ($name) did not stop cleanly on SIG$signal:" >&2
    cat "$work/$name.out" >&2
    status=1
  fi
}
stop_standin "$plain_pid" TERM plain
stop_standin "$secure_pid" INT secure
exit $status
