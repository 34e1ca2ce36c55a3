#!/usr/bin/env bash
# Usage: product.sh <wine-run.sh> <product Renewguard.exe> <product Watchwell.exe>
#                   <stand-in v1> <stand-in v2> <stand-in v3> <scmprobe.exe> <work folder>
# The product build (VANTEO_TEST_BUILD off: no test switches or points, real safety pauses):
#   - Vanteo.ini cannot switch off the signature check: with [UPDATE] AllowUnsigned=1 an
#     unsigned staged Renewell is still not installed, with a Warning that the setting is
#     ignored, and /SHOWCONFIG says so. This Renewguard is itself unsigned: the Error names
#     its own signature, and the file stays staged (not its fault).
#   - Signed with a certificate made here, under Wine's service manager: it installs a newer
#     Renewell signed with the same certificate, whose process lingers after it reported
#     stopped and never sees its executable replaced; it refuses an older Renewell, one of
#     another signer, another of the publisher's programs and an oversized file, and Renewell
#     keeps running its version each time.
set -u
wine=$1 renewguard=$2 watchwell=$3 standin1=$4 standin2=$5 standin3=$6 probe=$7 work=$8
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }
remove_renewell() {
  timeout 90 "$wine" "$probe" remove RenewellService >/dev/null 2>&1 || echo "could not remove RenewellService" >&2
}
trap remove_renewell EXIT
remove_renewell # left behind by a run that was killed

rm -rf "$work"
bin="$work/Vanteo/bin"
staging="$work/Vanteo/downloads/bin"
keys="$work/keys"
mkdir -p "$bin" "$staging" "$keys"
log() { cat "$work"/Vanteo/logs/Renewguard/Renewguard-*.log 2>/dev/null | iconv -f WINDOWS-1252 -t UTF-8; }
mark() { logmark=$(log | wc -l); }
runlog() { log | tail -n +$((logmark + 1)); }
# Stages a file as the downloader leaves it: written a while ago.
stage() { rm -f "$staging"/*; cp "$1" "$staging/Renewell.exe"; touch -d '1 minute ago' "$staging/Renewell.exe"; }
renewguard() { timeout 300 "$wine" "$bin/Renewguard.exe" /RUNONCE; }
state() { timeout 60 "$wine" "$probe" state "$1" 2>/dev/null | tr -d '\r'; }

# --- Unsigned, with the signature check asked off.
cp "$renewguard" "$bin/Renewguard.exe"
printf '[UPDATE]\r\nAllowUnsigned=1\r\n' >"$bin/Vanteo.ini"
stage "$standin2"
check "/SHOWCONFIG says the setting is ignored" \
  grep -q 'AllowUnsigned ignored by this build' <(timeout 120 "$wine" "$bin/Renewguard.exe" /SHOWCONFIG 2>&1)
renewguard
check "the run ends with the error banner" test $? -eq 1
check "a Warning says AllowUnsigned is ignored" grep -q '^(!) .*\[UPDATE\] AllowUnsigned é ignorado' <(log)
check "the Error names Renewguard's own signature" grep -q 'A assinatura digital do próprio Renewguard .* não pôde ser verificada' <(log)
check "the file stays staged" test -e "$staging/Renewell.exe" -a ! -e "$staging/Renewell.exe.recusado"
check "nothing was installed" test ! -e "$bin/Renewell.exe"

# --- Signed: a test publisher under a test root, and a foreign signer under the same root.
cat >"$keys/ext.cnf" <<'CNF'
[signer]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
CNF
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Vanteo Product Test Root" -keyout "$keys/root.key" \
  -out "$keys/root.crt" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null || { echo "FAIL: test root" >&2; exit 1; }
signer() { # name subject
  openssl req -newkey rsa:2048 -nodes -subj "$2" -keyout "$keys/$1.key" -out "$keys/$1.csr" 2>/dev/null &&
    openssl x509 -req -in "$keys/$1.csr" -CA "$keys/root.crt" -CAkey "$keys/root.key" -CAcreateserial -days 30 \
      -extfile "$keys/ext.cnf" -extensions signer -out "$keys/$1.crt" 2>/dev/null || { echo "FAIL: $1" >&2; exit 1; }
}
signer publisher "/CN=Tankora Product Test/O=Tankora"
signer foreign "/CN=Someone Else/O=Elsewhere"
sign() { # signer in out
  rm -f "$3"
  osslsigncode sign -certs "$keys/$1.crt" -ac "$keys/root.crt" -key "$keys/$1.key" -n "Vanteo" -in "$2" -out "$3" \
    >/dev/null || { echo "FAIL: signing $2" >&2; exit 1; }
}
sign publisher "$renewguard" "$bin/Renewguard.exe"
sign publisher "$standin1" "$keys/v1-signed.exe"
sign publisher "$standin2" "$keys/v2-signed.exe"
sign publisher "$standin3" "$keys/v3-signed.exe"
sign foreign "$standin3" "$keys/v3-foreign.exe"
sign publisher "$watchwell" "$keys/watchwell-signed.exe"
cp "$keys/v3-signed.exe" "$keys/v3-oversized.exe"
truncate -s $((64 * 1024 * 1024 + 1)) "$keys/v3-oversized.exe"
rm -f "$bin/Vanteo.ini" "$staging"/*

# Renewell version 2 runs as a service; its process lives on for a few seconds after it
# reported stopped and records whether its executable was replaced meanwhile.
cp "$keys/v2-signed.exe" "$bin/Renewell.exe"
printf '[StandIn]\r\nLingerAfterStop=4000\r\n' >"$bin/Renewell.ini"
timeout 90 "$wine" "$bin/Renewell.exe" /INSTALL /SILENT || fail "Renewell /INSTALL"
for attempt in 1 2 3; do
  timeout 60 "$wine" "$probe" start RenewellService >/dev/null && break
  sleep 2
done
check "Renewell version 2 runs" test "$(state RenewellService)" = RUNNING

stage "$keys/v3-signed.exe"
mark
renewguard
check "a newer signed Renewell runs to the success banner" test $? -eq 0
check "the success banner" grep -q 'TAREFA DE INSTALAR O RENEWELL - EXECUÇÃO CONCLUÍDA COM SUCESSO' <(runlog)
check "version 3 is installed" cmp -s "$bin/Renewell.exe" "$keys/v3-signed.exe"
check "RenewellService runs it" test "$(state RenewellService)" = RUNNING
check "the staging folder is empty" test -z "$(ls -A "$staging")"
check "no backup is left" test ! -e "$bin/Renewell.exe.anterior"
for _ in $(seq 100); do [ -s "$bin/Renewell.linger.txt" ] && break; sleep 0.1; done
check "version 2's process lingered after it reported stopped" grep -q . "$bin/Renewell.linger.txt"
check "and its executable was never replaced while it ran" test -z "$(grep replaced "$bin/Renewell.linger.txt")"
rm -f "$bin/Renewell.ini"

# Refusals: nothing is stopped, version 3 keeps running, the file is set aside.
for kind in older foreign otherprogram oversized; do
  case $kind in
    older) stage "$keys/v2-signed.exe"; reason='é a versão 2.0.0.0, anterior à versão instalada 3.0.0.0' ;;
    foreign) stage "$keys/v3-foreign.exe"; reason='foi assinado por "CN=Someone Else' ;;
    otherprogram) stage "$keys/watchwell-signed.exe"; reason='é o programa "Watchwell' ;;
    oversized) stage "$keys/v3-oversized.exe"; reason='tem 67108865 bytes, mais que o limite de 67108864 bytes' ;;
  esac
  mark
  renewguard
  check "$kind: the run ends with the error banner" test $? -eq 1
  check "$kind: Renewell keeps running" test "$(state RenewellService)" = RUNNING
  check "$kind: version 3 stays installed" cmp -s "$bin/Renewell.exe" "$keys/v3-signed.exe"
  check "$kind: the file is set aside" test -e "$staging/Renewell.exe.recusado" -a ! -e "$staging/Renewell.exe"
  check "$kind: the refusal gives its reason" grep -qF "$reason" <(runlog | grep 'foi recusado')
done

if [ $failures -ne 0 ]; then
  log | tail -40 >&2
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
