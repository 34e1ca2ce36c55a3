#!/usr/bin/env bash
# Usage: standin.sh <WebServicesStandIn program> <work folder>
# The stand-in web services on a free loopback port, driven with curl: the catalogue route
# takes a CNPJ with its "/" as written or encoded; only JSON may change what is stored; a
# redirect goes only to the stand-in itself; an upload's size and what the requests table keeps
# of a body are bounded; silent requests cannot take every worker; a request must name the
# stand-in in its Host; the histories are answered a page at a time and kept bounded.
set -u
standin=$1 work=$2

database="$work/standin.sqlite3"
. "$(dirname "${BASH_SOURCE[0]}")/../standin-support.sh"
rm -rf "$work" 2>/dev/null || true
mkdir -p "$work"
start_standin

# Prints the status of a request; the body goes to $work/answer.
request() { curl -sS --max-time 20 --path-as-is -o "$work/answer" -w '%{http_code}' "$@"; }
json='Content-Type: application/json'

# --- The catalogue of a CNPJ with a "/", as written and encoded -----------------------------
seed='{"arquivos":[{"versao":"9.0.5.0","categoria":"watchwell","clientes":["11.222.333/0001-81"]}]}'
[ "$(request -H "$json" --data-binary "$seed" "$url/standin/catalogue")" = 200 ] || fail "the seed was refused"
for path in 11.222.333/0001-81 11.222.333%2F0001-81 11.222.333%2f0001-81; do
  [ "$(request "$url/api/arquivos/$path/1/vanteo")" = 200 ] || fail "the catalogue of $path answered $(cat "$work/answer")"
  grep -qF '"cnpj":"11.222.333/0001-81","arquivosId":[1]' "$work/answer" ||
    fail "the catalogue of $path is not the head office's: $(cat "$work/answer")"
done
[ "$(request "$url/api/arquivos/1/2/1/vanteo")" = 200 ] && grep -qF '"cnpj":"1/2"' "$work/answer" ||
  fail "a CNPJ of two segments was not answered: $(cat "$work/answer")"
[ "$(request "$url/api/arquivos/1/vanteo")" = 404 ] || fail "a path without a CNPJ was answered"

# --- Only JSON changes what is stored ---------------------------------------------------------
envelope='{"ownsObjects":true,"listHelper":[0],"items":[]}'
planted='{"arquivos":[{"versao":"99.0","categoria":"watchwell"}]}'
# content type | route | body | status
posts=(
  "text/plain|/standin/catalogue|$planted|415"
  "application/x-www-form-urlencoded|/standin/catalogue|$planted|415"
  "text/plain|/api/Monitoramento/Empresas|$envelope|415"
  "|/api/Monitoramento/Empresas|$envelope|415"
  "application/json; charset=utf-8|/api/Monitoramento/Empresas|$envelope|200"
  "Application/JSON|/api/Monitoramento/Empresas|$envelope|200"
)
for post in "${posts[@]}"; do
  IFS='|' read -r type route body expected <<<"$post"
  status=$(request -H "Content-Type: $type" --data-binary "$body" "$url$route")
  [ "$status" = "$expected" ] || fail "$type to $route answered $status, not $expected: $(cat "$work/answer")"
done
request "$url/api/arquivos/2/1/vanteo" >/dev/null
! grep -qF '99.0' "$work/answer" || fail "a form planted a catalogue entry"
[ "$(sqlite3 "$database" 'SELECT COUNT(*) FROM reports')" = 2 ] || fail "a report came of a body that is not JSON"

# --- Redirects go only to the stand-in itself -------------------------------------------------
# target | status
redirects=(
  "/standin/echo|302"
  "$url/standin/echo|302"
  "http://example.invalid/|400"
  "//example.invalid/x|400"
  "/\\example.invalid/x|400"
  "${url}.example.invalid/x|400"
  "${url}@example.invalid/x|400"
)
for redirect in "${redirects[@]}"; do
  IFS='|' read -r target expected <<<"$redirect"
  status=$(request -G --data-urlencode "to=$target" "$url/standin/redirect")
  [ "$status" = "$expected" ] || fail "a redirect to $target answered $status, not $expected"
done

# --- Bounds of a body -------------------------------------------------------------------------
# A refused upload below the cap: its request is recorded, its body only in part.
head -c 1572864 /dev/zero | tr '\0' 'a' >"$work/big.txt"
[ "$(request -H "$json" --data-binary @"$work/big.txt" "$url/api/Monitoramento/Empresas")" = 400 ] ||
  fail "a 1.5 MiB upload that is not JSON was not refused"
[ "$(sqlite3 "$database" 'SELECT length(body), body_size FROM requests ORDER BY id DESC LIMIT 1')" = "65536|1572864" ] ||
  fail "the requests table keeps more than 64 KiB of a body"
# Over the cap: refused by its length before it is read, or without a length at all.
head -c 3145728 /dev/zero | tr '\0' 'a' >"$work/huge.txt"
[ "$(request -H "$json" --data-binary @"$work/huge.txt" "$url/api/Monitoramento/Empresas")" = 413 ] ||
  fail "a 3 MiB upload was not refused as too large"
[ "$(request -H "$json" -H 'Transfer-Encoding: chunked' --data-binary "$envelope" \
  "$url/api/Monitoramento/Empresas")" = 411 ] || fail "a chunked upload was not refused"
# A body within the cap that would parse into too many values.
{
  printf '{"ownsObjects":true,"listHelper":[0],"items":['
  head -c 1000000 /dev/zero | tr '\0' '\n' | sed 's/^/0/' | paste -sd, -
  printf ']}'
} | tr -d '\n' >"$work/values.json"
[ "$(request -H "$json" --data-binary @"$work/values.json" "$url/api/Monitoramento/Empresas")" = 400 ] ||
  fail "an upload of 1,000,000 values was not refused"
grep -qF 'more than 65536 values' "$work/answer" || fail "the refusal does not say why: $(cat "$work/answer")"
[ "$(sqlite3 "$database" 'SELECT COUNT(*) FROM reports')" = 2 ] || fail "a refused upload was stored"
[ "$(sqlite3 "$database" 'SELECT MAX(length(body)) FROM requests')" -le 65536 ] || fail "a body was recorded whole"

# --- Silent requests leave the server answering ------------------------------------------------
silent=()
for _ in $(seq 12); do
  curl -s --max-time 6 -o /dev/null "$url/standin/silent?seconds=5" &
  silent+=($!)
done
sleep 1
started=$(date +%s%N)
[ "$(request "$url/standin/echo")" = 200 ] || fail "the server did not answer beside silent requests"
elapsed=$((($(date +%s%N) - started) / 1000000))
[ "$elapsed" -lt 2000 ] || fail "the server took $elapsed ms to answer beside silent requests"
for job in "${silent[@]}"; do wait "$job"; done
# The silence ends by itself.
started=$(date +%s%N)
[ "$(request "$url/standin/silent?seconds=1")" = 503 ] || fail "a bounded silence did not end with 503"
elapsed=$((($(date +%s%N) - started) / 1000000))
[ "$elapsed" -ge 900 ] && [ "$elapsed" -lt 5000 ] || fail "a silence of one second lasted $elapsed ms"

# --- Only requests that name the stand-in are answered (DNS rebinding) ------------------------
port=${url##*:}
# Host header | status
hosts=(
  "127.0.0.1:$port|200"
  "localhost:$port|200"
  "LocalHost:$port|200"
  "[::1]:$port|200"
  "rebound.example:$port|403"
  "127.0.0.1.example:$port|403"
  "127.0.0.1:$((port + 1))|403"
  "127.0.0.1|403"
  "localhost:$port@rebound.example|403"
  "|403"
)
for entry in "${hosts[@]}"; do
  host=${entry%|*} expected=${entry##*|}
  for path in /standin/echo /; do
    status=$(request -H "Host: $host" "$url$path")
    [ "$status" = "$expected" ] || fail "a request for $path with Host \"$host\" answered $status, not $expected"
  done
done

# --- /standin/big is capped and costs no memory per byte -------------------------------------------
[ "$(curl -sS --max-time 20 -o /dev/null -w '%{http_code} %{size_download}' "$url/standin/big?bytes=16777216")" = \
  "200 16777216" ] || fail "16 MiB from /standin/big did not come whole"
[ "$(request "$url/standin/big?bytes=16777217")" = 400 ] || fail "/standin/big sent more than 16 MiB"
[ "$(request "$url/standin/big?bytes=16777217&chunked=1")" = 400 ] || fail "/standin/big sent more than 16 MiB in chunks"

# --- The histories, a page at a time, and kept bounded ---------------------------------------------
stop_standin
rm -f "$database"
start_standin --history 10
upload() { # <cnpj of the head office>
  local company
  company=$(printf '{"empresaId":1,"data_horario_ultima_atualizacao_dados":"2024-05-06T13:45:12.123Z","razao_social":"Posto","cnpj":"%s","ie":"","cidade":"","uf":"","matriz_filial":"M","cnpj_matriz":"%s","versao_tkwin":"","versao_tksoa":"","versao_layout_nfe":"","versao_tkcda":"","data_vencimento_ibpt":"1899-12-30T00:00:00.000Z","data_vencimento_tkwin":"1899-12-30T00:00:00.000Z","versao_ibpt":"","versao_datawell":"","versao_fetchwell":"","versao_watchwell":"","versao_renewell":"","versao_renewguard":"","versao_steerwell":""}' "$1" "$1")
  [ "$(request -H "$json" --data-binary "{\"ownsObjects\":true,\"listHelper\":[1],\"items\":[$company]}" \
    "$url/api/Monitoramento/Empresas")" = 200 ] || fail "an upload for $1 was refused: $(cat "$work/answer")"
}
upload 11111111000111
for _ in $(seq 30); do upload 22222222000122; done
ids() { grep -o '"id":[0-9]*' "$work/answer" | cut -d: -f2 | paste -sd' ' -; }
# Ten of the newest, and the one report of the installation that went silent.
requests=$(sqlite3 "$database" 'SELECT COUNT(*) FROM requests')
reports=$(sqlite3 "$database" 'SELECT COUNT(*) FROM reports')
[ "$requests" -ge 10 ] && [ "$requests" -le 11 ] || fail "the requests table keeps $requests rows, not 10 or 11"
[ "$reports" -ge 11 ] && [ "$reports" -le 12 ] || fail "the reports table keeps $reports rows, not 11 or 12"
[ "$(sqlite3 "$database" 'SELECT COUNT(*) FROM companies WHERE report_id NOT IN (SELECT id FROM reports)')" = 0 ] ||
  fail "companies of removed reports were kept"
[ "$(request "$url/")" = 200 ] && grep -q '11111111000111' "$work/answer" ||
  fail "the silent installation left the dashboard"
[ "$(request "$url/standin/reports?after=0&limit=1")" = 200 ] && [ "$(ids)" = 1 ] ||
  fail "the first page of reports is not the silent installation's report: $(cat "$work/answer")"
[ "$(request "$url/standin/reports?last=2")" = 200 ] && [ "$(ids)" = "30 31" ] ||
  fail "the newest two reports are not 30 and 31: $(cat "$work/answer")"
[ "$(request "$url/standin/requests?after=28&limit=2")" = 200 ] && [ "$(ids)" = "29 30" ] ||
  fail "two requests after 28 are not 29 and 30: $(cat "$work/answer")"
[ "$(request "$url/standin/requests")" = 200 ] && [ "$(ids | wc -w)" = "$requests" ] ||
  fail "the first page of requests is not every request kept: $(cat "$work/answer")"
for query in limit=101 limit=0 last=0 after=x limit=-1 last=1e2; do
  [ "$(request "$url/standin/requests?$query")" = 400 ] || fail "requests?$query was not refused"
done
[ "$(request "$url/standin/reports?limit=21")" = 400 ] || fail "a page of 21 reports was not refused"

echo "standin: ok"
