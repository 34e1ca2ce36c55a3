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
bin="$work/Vanteo/bin" staging="$work/Vanteo/downloads/bin" keys="$work/keys"
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
services=(RenewellService)
trap remove_services EXIT
remove_services # left behind by a run that was killed

rm -rf "$work"
mkdir -p "$bin" "$staging" "$keys"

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
rm -f "$bin/Vanteo.ini" "$staging"/*

# --- Signed: a test publisher under a test root, and a foreign signer under the same root.
signing_certificate publisher "/CN=Tankora Product Test/O=Tankora" root "/CN=Vanteo Product Test Root"
signing_certificate foreign "/CN=Someone Else/O=Elsewhere" root
sign publisher root "$renewguard" "$bin/Renewguard.exe"
sign publisher root "$standin2" "$keys/v2-signed.exe"
sign publisher root "$standin3" "$keys/v3-signed.exe"
sign foreign root "$standin3" "$keys/v3-foreign.exe"
sign publisher root "$watchwell" "$keys/watchwell-signed.exe"
cp "$keys/v3-signed.exe" "$keys/v3-oversized.exe"
truncate -s $((64 * 1024 * 1024 + 1)) "$keys/v3-oversized.exe"

# Renewell version 2 runs as a service; its process lives on for a few seconds after it
# reported stopped and records whether its executable was replaced meanwhile.
cp "$keys/v2-signed.exe" "$bin/Renewell.exe"
printf '[StandIn]\r\nLingerAfterStop=4000\r\n' >"$bin/Renewell.ini"
timeout 90 "$wine" "$bin/Renewell.exe" /INSTALL /SILENT || fail "Renewell /INSTALL"
start_service RenewellService || fail "start Renewell"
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
expect_refused older "$keys/v2-signed.exe" "$keys/v3-signed.exe" 'é a versão 2.0.0.0, anterior à versão instalada 3.0.0.0'
expect_refused foreign "$keys/v3-foreign.exe" "$keys/v3-signed.exe" 'foi assinado por "CN=Someone Else'
expect_refused "another program" "$keys/watchwell-signed.exe" "$keys/v3-signed.exe" 'é o programa "Watchwell'
expect_refused oversized "$keys/v3-oversized.exe" "$keys/v3-signed.exe" \
  'tem 67108865 bytes, mais que o limite de 67108864 bytes'
finish
