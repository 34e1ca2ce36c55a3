#!/usr/bin/env bash
# Usage: standin.sh <WebServicesStandIn program> <work folder>
# The stand-in web services on a free loopback port, driven with curl: the catalogue route
# takes a CNPJ with its "/" as written or encoded; only JSON may change what is stored; a
# redirect goes only to the stand-in itself; an upload's size and what the requests table keeps
# of a body are bounded; silent requests cannot take every worker.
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

echo "standin: ok"
