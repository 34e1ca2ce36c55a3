#!/usr/bin/env bash
# Usage: tests/release/release.sh <work folder> [<product build folder> [<stand-in folder>]]
# scripts/release.sh as a release engineer uses it, with certificates made here by openssl (a
# test CA, a code-signing certificate and a TLS server certificate): a release is written whole
# and its signatures verify with the signer's certificate; every refusal leaves the releases
# folder as it was, with no temporary folder and no copy of the password behind. The product
# build goes to <work folder>/../windows-release-check unless named, kept between runs so that
# only changes are compiled again. Then the released Renewguard.exe /VERIFY under Wine, with the
# Windows test build's suite stand-ins (<stand-in folder>, by default the one in build/windows)
# as the staged and installed Renewell.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=${1:?a work folder}
release="$root/scripts/release.sh"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

rm -rf "$work"
mkdir -p "$work/certs" && work=$(cd "$work" && pwd) || exit 1
build_dir=${2:-"$(dirname "$work")/windows-release-check"}
standins=${3:-"$root/build/windows/tools/SuiteServiceStandIn"}
out="$work/releases"
certs="$work/certs"
password='pa$$ word "ção"'
version=$(sed -nE 's/^project\(Vanteo VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
while [ "$(tr -cd . <<<"$version" | wc -c)" -lt 3 ]; do version="$version.0"; done

# A CA and two certificates it issued, each in a PKCS#12 file with the CA beside it.
make_certificates() {
  (
    cd "$certs" || exit 1
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj "/CN=Vanteo Test CA/O=Vanteo Test/C=BR" -addext basicConstraints=critical,CA:true \
      -addext keyUsage=critical,keyCertSign,cRLSign
    issue() { # name, extensions
      openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1/O=Vanteo Test/C=BR" &&
        openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out "$1.pem" \
          -extfile <(printf '%b\n' "$2") &&
        openssl pkcs12 -export -inkey "$1.key" -in "$1.pem" -certfile ca.pem -out "$1.p12" -passout fd:3 \
          3< <(printf '%s\n' "$password")
    }
    issue signer 'keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning' &&
      issue other 'keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning' &&
      issue server 'keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth' &&
      issue plain 'keyUsage=critical,digitalSignature'
  ) >"$work/openssl.log" 2>&1
}
make_certificates || { cat "$work/openssl.log" >&2; echo "FAIL: the test certificates could not be made" >&2; exit 1; }

urls=(--monitoring-url https://monitoring.example.com --catalogue-url https://catalogue.example.com/api)
run() { # stdin: the password; arguments: release.sh's; output in $work/run.out
  timeout 1800 env -u VANTEO_CERT_PASSWORD -u VANTEO_MONITORING_URL_RELEASE -u VANTEO_CATALOGUE_URL_RELEASE \
    "$release" --output "$out" --build-dir "$build_dir" "$@" >"$work/run.out" 2>&1
}
quiet() { "$@" >/dev/null 2>&1; }
not_quiet() { ! "$@" >/dev/null 2>&1; }
said() { grep -qF -- "$1" "$work/run.out"; }
note_has() { grep -qF -- "$1" "$target/RELEASE-NOTES.txt"; }
state() { (cd "$out" 2>/dev/null && find . -mindepth 1 -printf '%p %s %T@\n' | sort); }
nothing_behind() { [ -z "$(find "$out" -maxdepth 1 -name '.*' ! -name . 2>/dev/null)" ]; }

# --- A release: both programs signed, verified, summed and described.
if run --cert "$certs/signer.p12" "${urls[@]}" <<<"$password"; then
  echo "ok: a release is made"
else
  tail -30 "$work/run.out" >&2
  fail "a release is made"
fi
target="$out/$version"
check "the release holds the two programs, SHA256SUMS and the release note" \
  test "$(cd "$target" && ls | tr '\n' ' ')" = "RELEASE-NOTES.txt Renewguard.exe SHA256SUMS Watchwell.exe "
sums_match() { (cd "$target" && sha256sum --quiet -c SHA256SUMS); }
check "SHA256SUMS matches the programs" sums_match
check "a release without a time stamp is warned about" said "WARNING: no time-stamping address"
signer_hash=$(openssl x509 -in "$certs/signer.pem" -outform DER | sha256sum | cut -d' ' -f1)
server_hash=$(openssl x509 -in "$certs/server.pem" -outform DER | sha256sum | cut -d' ' -f1)
for program in Watchwell Renewguard; do
  check "$program.exe verifies as signed by the release certificate" \
    quiet osslsigncode verify -in "$target/$program.exe" -CAfile "$certs/ca.pem" -require-leaf-hash "sha256:$signer_hash"
  check "$program.exe is not taken for signed by another certificate" \
    not_quiet osslsigncode verify -in "$target/$program.exe" -CAfile "$certs/ca.pem" -require-leaf-hash "sha256:$server_hash"
  check "the release note gives $program.exe's file version" note_has "  $program.exe: file version $version"
  check "and its digest before signing" note_has "$(sha256sum <"$build_dir/$program.exe" | cut -d' ' -f1)  $program.exe"
done
check "the release note names the suite version" note_has "Tankora Vanteo $version"
check "and the web-service addresses" note_has "monitoring https://monitoring.example.com, catalogue https://catalogue.example.com/api."
check "no temporary folder is left" nothing_behind

# --- What support staff see: the released Renewguard.exe /VERIFY under Wine accepts a Renewell
# signed with the release certificate and refuses one signed with another, each saying why. The
# product is 32-bit; a machine that cannot run 32-bit code checks a release of the same commit
# built 64-bit, in folders of its own.
verify_release=$target
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "This machine cannot run 32-bit programs: /VERIFY is checked on a release built 64-bit"
  if run --cert "$certs/signer.p12" "${urls[@]}" -DVANTEO_WINDOWS_ARCH=x86_64 --output "$work/releases-x86_64" \
    --build-dir "$build_dir-x86_64" <<<"$password"; then
    verify_release="$work/releases-x86_64/$version"
  else
    tail -30 "$work/run.out" >&2
    fail "a release built 64-bit is made"
  fi
fi
verify_bin="$work/verify/Vanteo/bin" verify_staged="$work/verify/Vanteo/downloads/bin"
mkdir -p "$verify_bin" "$verify_staged"
cp "$verify_release/Renewguard.exe" "$verify_bin/" && cp "$standins/SuiteServiceStandIn.exe" "$verify_bin/Renewell.exe" ||
  fail "the released Renewguard.exe and the stand-ins ($standins) are at hand"
sign_renewell() { # certificate name, output
  osslsigncode sign -certs "$certs/$1.pem" -ac "$certs/ca.pem" -key "$certs/$1.key" -h sha256 \
    -in "$standins/SuiteServiceStandInV2.exe" -out "$2" >/dev/null 2>&1
}
sign_renewell signer "$verify_staged/Renewell.exe" && sign_renewell other "$work/verify/other-signer.exe" ||
  fail "the staged Renewells are signed"
# Written a while ago, as the downloader leaves a file: one written just now may still be written.
touch -d '1 minute ago' "$verify_staged/Renewell.exe" "$work/verify/other-signer.exe"
verify() { # file; the answer in $work/verify.out
  timeout 120 "$root/scripts/wine-run.sh" "$verify_bin/Renewguard.exe" /VERIFY "Z:${1//\//\\}" >"$work/verify.out" 2>&1
}
answered() { for text; do grep -qF -- "$text" "$work/verify.out" || return 1; done; }
verify "$verify_staged/Renewell.exe"
check "/VERIFY accepts a Renewell signed with the release certificate (exit 0)" test $? -eq 0
check "and says it would install it, signed by the release's signer, over version 1" \
  answered 'Seria instalado: ' 'assinado por "CN=signer, O=Vanteo Test, C=BR"' 'substituindo a versão 1.0.0.0 de'
verify "$work/verify/other-signer.exe"
check "/VERIFY refuses a Renewell signed with another certificate (exit 1)" test $? -eq 1
check "and says who signed it" answered 'Não seria instalado: ' 'foi assinado por "CN=other, O=Vanteo Test, C=BR"'
check "/VERIFY changed nothing" \
  test "$(ls "$verify_bin" | tr '\n' ' ')" = "Renewell.exe Renewguard.exe " -a "$(ls "$verify_staged")" = Renewell.exe
[ $failures -eq 0 ] || cat "$work/verify.out" >&2

# --- Refusals: each says why, and the releases folder stays as it was.
made=$(state)
refused() { # what, expected text, stdin, release.sh's arguments...
  local what=$1 text=$2 input=$3
  shift 3
  if run "$@" <<<"$input"; then
    fail "$what: release.sh did not refuse"
  elif ! said "$text"; then
    cat "$work/run.out" >&2
    fail "$what: the refusal does not say '$text'"
  elif [ "$(state)" != "$made" ] || ! nothing_behind; then
    fail "$what: the releases folder changed"
  else
    echo "ok: refused: $what"
  fi
}
refused "the release exists already" "give --replace" "$password" --cert "$certs/signer.p12" "${urls[@]}"
refused "a wrong password" "cannot be opened with this password" "not the password" \
  --cert "$certs/signer.p12" "${urls[@]}" --replace
if run --cert "$certs/signer.p12" "${urls[@]}" --replace </dev/null; then
  fail "no password: release.sh did not refuse"
else
  check "refused: no password, naming where to give it" said "VANTEO_CERT_PASSWORD"
fi
refused "a TLS server certificate" "is not for code signing" "$password" --cert "$certs/server.p12" "${urls[@]}" --replace
refused "a certificate without extended key usage" "is not for code signing" "$password" \
  --cert "$certs/plain.p12" "${urls[@]}" --replace
refused "a certificate file that is missing" "does not exist" "$password" --cert "$certs/none.p12" "${urls[@]}"
refused "the placeholder addresses" "VANTEO_MONITORING_URL_RELEASE and VANTEO_CATALOGUE_URL_RELEASE" "$password" \
  --cert "$certs/signer.p12" --replace
refused "a .invalid catalogue address" "VANTEO_CATALOGUE_URL_RELEASE is 'https://catalogue.vanteo.invalid'" \
  "$password" --cert "$certs/signer.p12" --monitoring-url https://monitoring.example.com \
  --catalogue-url https://catalogue.vanteo.invalid --replace
# After the build: a time-stamping server that does not answer fails the signing.
refused "a time-stamping address that does not answer" "signing Watchwell.exe failed" "$password" \
  --cert "$certs/signer.p12" "${urls[@]}" --replace --timestamp http://127.0.0.1:9

# --- Made again on request, the password from the environment.
if VANTEO_CERT_PASSWORD=$password timeout 1800 "$release" --output "$out" --build-dir "$build_dir" \
  --cert "$certs/signer.p12" "${urls[@]}" --replace </dev/null >"$work/run.out" 2>&1; then
  check "--replace makes the release again" test "$(state)" != "$made"
  check "and it is whole" sums_match
else
  tail -20 "$work/run.out" >&2
  fail "--replace with the password in VANTEO_CERT_PASSWORD"
fi
password_nowhere() { ! grep -rqF -- "$password" "$out" "$build_dir" "$work/releases-x86_64" "$build_dir-x86_64" 2>/dev/null; }
check "nothing written holds the password" password_nowhere

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
