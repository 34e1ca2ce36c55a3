#!/usr/bin/env bash
# Usage: renewguard.sh <wine-run.sh> <Renewguard.exe> <stand-in v1> <stand-in v2> <scmprobe.exe> <work folder>
# An installation in <work>/Vanteo: Renewguard signed by the test publisher, Renewell
# (stand-in version 1) running, Watchwell running, Datawell and Fetchwell stopped. One
# "/RUNONCE" must install a signed version 2; then a tampered, an unsigned and a
# foreign-signed file must each be refused with version 2 still running.
set -u
wine=$1 renewguard=$2 standin1=$3 standin2=$4 probe=$5 work=$6
services=(RenewellService WatchwellService DatawellService FetchwellService)
failures=0

remove_services() {
  for service in "${services[@]}"; do
    timeout 90 "$wine" "$probe" remove "$service" >/dev/null 2>&1 || echo "could not remove $service" >&2
  done
}
trap remove_services EXIT
remove_services # left behind by a run that was killed

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }
state() { timeout 60 "$wine" "$probe" state "$1" 2>/dev/null | tr -d '\r'; }

rm -rf "$work"
mkdir -p "$work/keys"
keys=$work/keys
bin="$work/Vanteo/bin"
staging="$work/Vanteo/downloads/bin"
mkdir -p "$bin" "$staging"

# A test publisher under a test root, and a foreign publisher of its own.
cat >"$keys/ext.cnf" <<'CNF'
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
[signer]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
CNF
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Vanteo Test Root" -keyout "$keys/root.key" \
  -out "$keys/root.crt" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null || { echo "FAIL: root" >&2; exit 1; }
sign_cert() { # name subject
  openssl req -newkey rsa:2048 -nodes -subj "$2" -keyout "$keys/$1.key" -out "$keys/$1.csr" 2>/dev/null &&
    openssl x509 -req -in "$keys/$1.csr" -CA "$keys/root.crt" -CAkey "$keys/root.key" -CAcreateserial -days 30 \
      -extfile "$keys/ext.cnf" -extensions signer -out "$keys/$1.crt" 2>/dev/null
}
sign_cert publisher "/CN=Tankora Test Publisher/O=Tankora" || { echo "FAIL: publisher" >&2; exit 1; }
sign_cert foreign "/CN=Someone Else/O=Elsewhere" || { echo "FAIL: foreign" >&2; exit 1; }
sign() { # cert in out
  osslsigncode sign -certs "$keys/$1.crt" -ac "$keys/root.crt" -key "$keys/$1.key" -n "Vanteo" -in "$2" -out "$3" \
    >/dev/null || { echo "FAIL: signing $2" >&2; exit 1; }
}

sign publisher "$renewguard" "$bin/Renewguard.exe"
sign publisher "$standin1" "$bin/Renewell.exe"
cp "$standin1" "$bin/Watchwell.exe"
cp "$standin1" "$bin/Datawell.exe"
cp "$standin1" "$bin/Fetchwell.exe"
sign publisher "$standin2" "$keys/v2-signed.exe"
sign foreign "$standin2" "$keys/v2-foreign.exe"
cp "$keys/v2-signed.exe" "$keys/v2-tampered.exe"
printf 'X' | dd of="$keys/v2-tampered.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null

for program in Renewell Watchwell Datawell Fetchwell; do
  timeout 90 "$wine" "$bin/$program.exe" /INSTALL /SILENT || fail "$program /INSTALL"
done
# A registration removed just before may take the manager a moment to let go of.
start_service() {
  for attempt in 1 2 3; do
    timeout 60 "$wine" "$probe" start "$1" >/dev/null && return 0
    sleep 2
  done
  return 1
}
start_service RenewellService || fail "start Renewell"
start_service WatchwellService || fail "start Watchwell"

log() { cat "$work"/Vanteo/logs/Renewguard/Renewguard-*.log 2>/dev/null | iconv -f WINDOWS-1252 -t UTF-8; }

# The update: one run with real safety pauses.
cp "$keys/v2-signed.exe" "$staging/Renewell.exe"
timeout 300 "$wine" "$bin/Renewguard.exe" /RUNONCE
check "a signed update runs to the success banner" test $? -eq 0
check "Renewell runs version 2" cmp -s "$bin/Renewell.exe" "$keys/v2-signed.exe"
check "RenewellService is running" test "$(state RenewellService)" = RUNNING
check "Datawell was started" test "$(state DatawellService)" = RUNNING
check "Fetchwell was started" test "$(state FetchwellService)" = RUNNING
check "the staging folder is empty" test -z "$(ls -A "$staging")"
check "no backup is left" test ! -e "$bin/Renewell.exe.anterior"
check "three series of ten safety lines" test "$(log | grep -c 'Intervalo de segurança .* (10)')" -eq 30
check "the success banner" grep -q 'TAREFA DE INSTALAR O RENEWELL - EXECUÇÃO CONCLUÍDA COM SUCESSO' <(log)

# Refusals: nothing is stopped, version 2 keeps running, the file is set aside.
for kind in tampered unsigned foreign; do
  rm -f "$staging"/*
  case $kind in
    tampered) cp "$keys/v2-tampered.exe" "$staging/Renewell.exe"; reason='não tem assinatura digital válida' ;;
    unsigned) cp "$standin2" "$staging/Renewell.exe"; reason='não tem assinatura digital válida (0x800B0100' ;;
    foreign) cp "$keys/v2-foreign.exe" "$staging/Renewell.exe"; reason='foi assinado por "Someone Else' ;;
  esac
  timeout 120 "$wine" "$bin/Renewguard.exe" /RUNONCE
  check "$kind update ends with the error banner" test $? -eq 1
  check "$kind update leaves Renewell running" test "$(state RenewellService)" = RUNNING
  check "$kind update leaves version 2 installed" cmp -s "$bin/Renewell.exe" "$keys/v2-signed.exe"
  check "$kind update is set aside" test -e "$staging/Renewell.exe.recusado" -a ! -e "$staging/Renewell.exe"
  check "$kind update is logged with its reason" grep -qF "$reason" <(log | grep 'foi recusado' | tail -1)
done
check "each refusal is logged" test "$(log | grep -c 'foi recusado e renomeado')" -eq 3

if [ $failures -ne 0 ]; then
  echo "--- Renewguard log" >&2
  log | tail -60 >&2
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
