#!/usr/bin/env bash
# Usage: renewguard.sh <wine-run.sh> <Renewguard.exe> <stand-in v1> <stand-in v2> <stand-in v3> <scmprobe.exe> <work folder>
# An installation in <work>/Vanteo: Renewguard (a test build) signed by the test publisher,
# Renewell (stand-in version 1) running, Watchwell running, Datawell disabled and Fetchwell
# stopped. Under Wine's service manager, in order:
#   - an update with Datawell disabled still ends with Renewell running version 2;
#   - the same version signed again runs to the success banner and restarts the suite;
#   - a staged file replaced right after it was verified: the verified bytes are installed;
#   - a run cut off between putting the new executable in place and starting it: the next
#     start of the service finishes the job;
#     (version 3), Renewell's process lingering after it reported stopped: the executable is
#     never replaced while that process runs;
#   - older, another program's, oversized, tampered, unsigned, foreign-signed, look-alike-signed
#     and otherwise-issued files are refused with Renewell still running what it ran;
#   - revocation, checked online against a revocation list served on loopback: a revoked
#     signer is refused; one the list does not name is installed without a word; a signer whose
#     certificate names no list is installed with a Warning saying that its revocation could not
#     be checked, and /VERIFY says so of one whose list nobody serves, and of one whose list
#     never comes within the check's bounded time.
set -u
wine=$1 renewguard=$2 standin1=$3 standin2=$4 standin3=$5 probe=$6 work=$7
bin="$work/Vanteo/bin" staging="$work/Vanteo/downloads/bin" keys="$work/keys"
here=$(dirname "${BASH_SOURCE[0]}")
. "$here/common.sh"
. "$here/../../support/listening.sh"
services=(RenewguardService RenewellService WatchwellService DatawellService FetchwellService)

hold=$(mktemp -d /tmp/vanteo-hold.XXXXXX)
crl_server=
trap '[ -n "$crl_server" ] && kill "$crl_server"; remove_services; rm -rf "$hold"' EXIT
remove_services # left behind by a run that was killed

rm -rf "$work"
mkdir -p "$bin" "$staging" "$keys/crl"

# Revocation lists on loopback; an address where nobody listens.
python3 "$here/crl_server.py" "$keys/crl" >"$work/crl-server.out" 2>&1 &
crl_server=$!
crl=$(listening_address "$work/crl-server.out" "$crl_server") || { echo "FAIL: revocation list server" >&2; exit 1; }
nobody=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# A test publisher under a test root; a foreign publisher, a look-alike (the publisher's
# values under other attribute types) and the publisher's own subject from another root.
signing_certificate publisher "/CN=Tankora Test Publisher/O=Tankora" root "/CN=Vanteo Test Root"
signing_certificate foreign "/CN=Someone Else/O=Elsewhere" root
signing_certificate lookalike "/CN=Tankora Test Publisher/OU=Tankora" root
signing_certificate otherissuer "/CN=Tankora Test Publisher/O=Tankora" otherroot "/CN=Other Test Root"
# The publisher's own subject and root, naming where the root publishes its revocations.
for kind in revoked unrevoked; do
  signing_certificate $kind "/CN=Tankora Test Publisher/O=Tankora" root "" "$crl/root.crl"
done
signing_certificate unreachable "/CN=Tankora Test Publisher/O=Tankora" root "" "http://127.0.0.1:$nobody/root.crl"
signing_certificate silent "/CN=Tankora Test Publisher/O=Tankora" root "" "$crl/silent/root.crl"
revocation_list root revoked

sign publisher root "$renewguard" "$bin/Renewguard.exe"
# Safety pauses of a fifth of a second, save in the run that checks the real ones.
printf 'VANTEO_SAFETY_PAUSE=200\r\n' >"$bin/vanteo-test.env"
sign publisher root "$standin1" "$keys/v1-signed.exe"
cp "$keys/v1-signed.exe" "$bin/Renewell.exe"
cp "$standin1" "$bin/Watchwell.exe"
cp "$standin1" "$bin/Datawell.exe"
cp "$standin1" "$bin/Fetchwell.exe"
sign publisher root "$standin2" "$keys/v2-signed.exe"
sign publisher root "$standin2" "$keys/v2-resigned.exe"
sign foreign root "$standin2" "$keys/v2-foreign.exe"
sign publisher root "$standin3" "$keys/v3-signed.exe"
sign foreign root "$standin3" "$keys/v3-foreign.exe"
sign lookalike root "$standin3" "$keys/v3-lookalike.exe"
sign otherissuer otherroot "$standin3" "$keys/v3-otherissuer.exe"
for kind in revoked unrevoked unreachable silent; do sign $kind root "$standin3" "$keys/v3-$kind.exe"; done
# Another of the publisher's programs under Renewell's name: Renewguard itself.
sign publisher root "$renewguard" "$keys/other-program.exe"
cp "$keys/v3-signed.exe" "$keys/v3-tampered.exe"
printf 'X' | dd of="$keys/v3-tampered.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
cp "$keys/v3-signed.exe" "$keys/v3-oversized.exe"
truncate -s $((64 * 1024 * 1024 + 1)) "$keys/v3-oversized.exe"

for program in Renewell Watchwell Datawell Fetchwell; do
  timeout 90 "$wine" "$bin/$program.exe" /INSTALL /SILENT || fail "$program /INSTALL"
done
start_service RenewellService || fail "start Renewell"
start_service WatchwellService || fail "start Watchwell"

# With Datawell disabled by a technician the run fails, and Renewell still runs version 2.
timeout 60 "$wine" "$probe" starttype DatawellService disabled >/dev/null || fail "disable Datawell"
stage "$keys/v2-signed.exe"
mark
renewguard
check "a run with Datawell disabled ends with the error banner" test $? -eq 1
check "Renewell runs version 2 all the same" cmp -s "$bin/Renewell.exe" "$keys/v2-signed.exe"
check "RenewellService is running" test "$(state RenewellService)" = RUNNING
check "Fetchwell was still started" test "$(state FetchwellService)" = RUNNING
check "Datawell's failure is logged" grep -q 'O serviço DatawellService não pôde ser iniciado: .*1058' <(runlog)
check "the staging folder is empty" test -z "$(ls -A "$staging")"
check "no backup is left" test ! -e "$bin/Renewell.exe.anterior"

# The same version signed again, with real safety pauses.
timeout 60 "$wine" "$probe" starttype DatawellService demand >/dev/null || fail "enable Datawell"
stage "$keys/v2-resigned.exe"
mark
VANTEO_SAFETY_PAUSE=1000 renewguard
check "a signed update runs to the success banner" test $? -eq 0
check "Renewell runs the version 2 signed again" cmp -s "$bin/Renewell.exe" "$keys/v2-resigned.exe"
check "RenewellService is running" test "$(state RenewellService)" = RUNNING
check "Datawell was started" test "$(state DatawellService)" = RUNNING
check "the staging folder is empty" test -z "$(ls -A "$staging")"
check "no backup is left" test ! -e "$bin/Renewell.exe.anterior"
check "three series of ten safety lines" test "$(runlog | grep -c 'Intervalo de segurança .* (10)')" -eq 30
check "the success banner" grep -q 'TAREFA DE INSTALAR O RENEWELL - EXECUÇÃO CONCLUÍDA COM SUCESSO' <(runlog)
revocation_unknown='Não foi possível verificar se o certificado que assinou .* foi revogado .*: o arquivo é aceito mesmo assim'
check "a Warning says the revocation of a certificate that names no list could not be checked" \
  grep -qE "^\(!\) .*$revocation_unknown" <(runlog)

# Right after the staged file was verified, others try to replace it: through Windows it is
# held and cannot be written; written behind Wine's back, the copy that was verified is what
# is installed all the same.
stage "$keys/v2-signed.exe"
mark
env VANTEO_HOLD_AT=verified VANTEO_HOLD_FILE="$(windows_path "$hold/verified")" \
  timeout 300 "$wine" "$bin/Renewguard.exe" /RUNONCE &
run=$!
for _ in $(seq 600); do [ -e "$hold/verified" ] && break; sleep 0.1; done
check "the run holds right after verification" test -e "$hold/verified"
timeout 60 "$wine" cmd /c copy /y "$(windows_path "$keys/v2-foreign.exe")" \
  "$(windows_path "$staging/Renewell.exe")" >/dev/null 2>&1
check "the held staged file cannot be written through Windows" cmp -s "$staging/Renewell.exe" "$keys/v2-signed.exe"
private=$(ls "$bin" | grep -F '.~' | head -1)
check "the verified copy lies beside the installed file" test -n "$private"
if [ -n "$private" ]; then
  timeout 60 "$wine" cmd /c copy /y "$(windows_path "$keys/v2-foreign.exe")" \
    "$(windows_path "$bin/$private")" >/dev/null 2>&1
  check "the verified copy cannot be written through Windows" cmp -s "$bin/$private" "$keys/v2-signed.exe"
fi
cat "$keys/v2-foreign.exe" >"$staging/Renewell.exe"
rm -f "$hold/verified"
wait $run
check "the run goes on to the success banner" test $? -eq 0
check "the verified bytes are installed" cmp -s "$bin/Renewell.exe" "$keys/v2-signed.exe"
check "RenewellService is running" test "$(state RenewellService)" = RUNNING
check "no private copy is left" test -z "$(ls "$bin" | grep -F '.~')"

# A run cut off between putting the new executable in place and starting Renewell leaves it
# stopped; the next start of the service finishes the job. Renewell's process lives on for a
# few seconds after it reported stopped: Renewguard waits for it before the replace.
printf '[StandIn]\r\nLingerAfterStop=4000\r\n' >"$bin/Renewell.ini"
rm -f "$bin/Renewell.linger.txt"
stage "$keys/v3-signed.exe"
mark
env VANTEO_CUT_OFF_AT=installed timeout 300 "$wine" "$bin/Renewguard.exe" /RUNONCE
check "the run is cut off" test $? -eq 3
check "Renewell is left stopped" test "$(state RenewellService)" = STOPPED
for _ in $(seq 100); do [ -s "$bin/Renewell.linger.txt" ] && break; sleep 0.1; done
check "Renewell's process lingered after it reported stopped" grep -q . "$bin/Renewell.linger.txt"
check "its executable was never replaced while it ran" test -z "$(grep replaced "$bin/Renewell.linger.txt")"
rm -f "$bin/Renewell.ini"
check "version 3 is in place" cmp -s "$bin/Renewell.exe" "$keys/v3-signed.exe"
check "version 2 is kept as the backup" cmp -s "$bin/Renewell.exe.anterior" "$keys/v2-signed.exe"
check "nothing is staged any more" test -z "$(ls -A "$staging")"
timeout 90 "$wine" "$bin/Renewguard.exe" /INSTALL /SILENT || fail "Renewguard /INSTALL"
mark
start_service RenewguardService || fail "start Renewguard"
for _ in $(seq 120); do runlog | grep -qE 'EXECUÇÃO (CONCLUÍDA|FINALIZADA)' && break; sleep 1; done
check "the service's first run finishes the job" grep -q 'A instalação anterior do Renewell não terminou' <(runlog)
check "and ends with the success banner" grep -q 'EXECUÇÃO CONCLUÍDA COM SUCESSO' <(runlog)
check "Renewell runs version 3" test "$(state RenewellService)" = RUNNING
check "version 3 is installed" cmp -s "$bin/Renewell.exe" "$keys/v3-signed.exe"
check "the backup is gone" test ! -e "$bin/Renewell.exe.anterior"
timeout 90 "$wine" "$probe" remove RenewguardService >/dev/null || fail "remove Renewguard"

# Refusals: nothing is stopped, version 3 keeps running, the file is set aside.
expect_refused older "$keys/v2-signed.exe" "$keys/v3-signed.exe" 'é a versão 2.0.0.0, anterior à versão instalada 3.0.0.0'
expect_refused "another program" "$keys/other-program.exe" "$keys/v3-signed.exe" 'é o programa "Renewguard'
expect_refused oversized "$keys/v3-oversized.exe" "$keys/v3-signed.exe" \
  'tem 67108865 bytes, mais que o limite de 67108864 bytes'
expect_refused tampered "$keys/v3-tampered.exe" "$keys/v3-signed.exe" 'não tem assinatura digital válida'
expect_refused unsigned "$standin3" "$keys/v3-signed.exe" 'não tem assinatura digital válida (0x800B0100'
expect_refused foreign "$keys/v3-foreign.exe" "$keys/v3-signed.exe" 'foi assinado por "CN=Someone Else'
expect_refused look-alike "$keys/v3-lookalike.exe" "$keys/v3-signed.exe" \
  'foi assinado por "CN=Tankora Test Publisher, OU=Tankora"'
expect_refused "another issuer" "$keys/v3-otherissuer.exe" "$keys/v3-signed.exe" 'emitido por "CN=Other Test Root"'

# Revocation, checked online (the same version signed again is installed).
expect_refused revoked "$keys/v3-revoked.exe" "$keys/v3-signed.exe" 'não tem assinatura digital válida (0x800B010C'
stage "$keys/v3-unrevoked.exe"
mark
renewguard
check "a signer the revocation list does not name: installed, to the success banner" test $? -eq 0
check "a signer the revocation list does not name: Renewell runs it" cmp -s "$bin/Renewell.exe" "$keys/v3-unrevoked.exe"
check "a signer the revocation list does not name: nothing is said of it" \
  test -z "$(runlog | grep -E "$revocation_unknown")"
# Lists that cannot be had, with /VERIFY, whose process ends right after its check: Wine's
# wininet calls back into the revocation provider after it has given up on a retrieval, and a
# process that lives on crashes there. A list that never comes keeps nobody waiting beyond the
# bound (15 seconds, and the program's own start).
for kind in unreachable silent; do
  cp "$keys/v3-$kind.exe" "$work/$kind.exe" && touch -d '1 minute ago' "$work/$kind.exe"
  started=$SECONDS
  timeout 120 "$wine" "$bin/Renewguard.exe" /VERIFY "$(windows_path "$work/$kind.exe")" >"$work/verify.out" 2>&1
  check "/VERIFY, $kind revocation list: it would be installed (exit 0)" test $? -eq 0
  check "/VERIFY, $kind revocation list: and says the revocation could not be checked" \
    grep -qE "$revocation_unknown" "$work/verify.out"
  check "/VERIFY, $kind revocation list: within the bounded wait" test $((SECONDS - started)) -lt 45
done
finish
