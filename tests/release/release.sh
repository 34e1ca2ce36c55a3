#!/usr/bin/env bash
# Usage: tests/release/release.sh <work folder> [<product build folder> [<stand-in folder>]]
# scripts/release.sh as a release engineer uses it, with certificates made here by openssl (a
# private CA, code-signing certificates, a TLS server certificate, a time-stamping authority) and
# a time-stamping service on loopback. The release is made from a committed copy of this
# checkout (<work folder>/../checkout de versão, kept between runs like the product build in
# <work folder>/../windows-release-check, so that only changes are compiled again): a release is
# written whole, its three programs signed, time-stamped and verified, its notes complete; the
# released ScramblePassword.exe and Renewguard.exe /VERIFY work under Wine (the Windows test
# build's suite stand-ins, <stand-in folder>, as the staged and installed Renewell); --check
# passes on it and fails on tampered copies; every refusal says why and leaves the releases
# folder as it was; a stop ends the build, and a replacement stopped half-way leaves a whole
# release; the password reaches no file and no other process's environment.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=${1:?a work folder}
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }
. "$root/tests/support/listening.sh"

rm -rf "$work"
mkdir -p "$work/certs" && work=$(cd "$work" && pwd) || exit 1
build_dir=${2:-"$(dirname "$work")/windows-release-check"}
# Absolute: the checks below also run from other folders.
mkdir -p "$build_dir" && build_dir=$(cd "$build_dir" && pwd) || exit 1
standins=${3:-"$root/build/windows/tools/SuiteServiceStandIn"}
checkout="$(dirname "$work")/checkout de versão"
out="$work/releases"
certs="$work/certs"
# Made here, so that no file of the sources holds it.
password="pa\$\$ word \"ção\" $(date +%N)"
version=9.0.6.0
target="$out/$version"
keys=(-DVANTEO_SCRAMBLE_START_KEY=4660 -DVANTEO_SCRAMBLE_MULTIPLIER=22136 -DVANTEO_SCRAMBLE_ADDEND=39612)
programs=(Watchwell Renewguard ScramblePassword)
unsigned_of() { if [ "$1" = ScramblePassword ]; then echo "$2/tools/ScramblePassword/$1.exe"; else echo "$2/$1.exe"; fi; }

# --- Certificates: a private CA and what it issued, each in a PKCS#12 file with the CA beside
# it; a self-signed code-signing certificate; a time-stamping authority of its own.
make_certificates() {
  (
    cd "$certs" || exit 1
    authority() { # name, subject
      openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 -subj "$2" \
        -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
    }
    issue() { # name, extensions, issuer
      openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1/O=Vanteo Test/C=BR" &&
        openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 2 -out "$1.pem" \
          -extfile <(printf '%b\n' "$2") &&
        openssl pkcs12 -export -inkey "$1.key" -in "$1.pem" -certfile "$3.pem" -out "$1.p12" -passout fd:3 \
          3< <(printf '%s\n' "$password")
    }
    signing='keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning'
    authority ca "/CN=Vanteo Test CA/O=Vanteo Test/C=BR" && authority tsa-ca "/CN=Vanteo Test TSA CA/O=Vanteo Test/C=BR" &&
      issue signer "$signing" ca && issue other "$signing" ca &&
      issue server 'keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth' ca &&
      issue plain 'keyUsage=critical,digitalSignature' ca &&
      issue tsa 'keyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping' tsa-ca &&
      openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 \
        -subj "/CN=self/O=Vanteo Test/C=BR" -addext keyUsage=critical,digitalSignature \
        -addext extendedKeyUsage=codeSigning &&
      openssl pkcs12 -export -inkey self.key -in self.pem -out self.p12 -passout fd:3 3< <(printf '%s\n' "$password")
  ) >"$work/openssl.log" 2>&1
}
make_certificates || { cat "$work/openssl.log" >&2; echo "FAIL: the test certificates could not be made" >&2; exit 1; }

# --- A time-stamping service on loopback (openssl's own answers).
python3 "$root/tools/TimeStampStandIn/timestamp_standin.py" --cert "$certs/tsa.pem" --key "$certs/tsa.key" \
  --chain "$certs/tsa-ca.pem" >"$work/tsa.out" 2>&1 &
tsa_pid=$!
trap 'kill "$tsa_pid" 2>/dev/null; wait "$tsa_pid" 2>/dev/null' EXIT
tsa=$(listening_address "$work/tsa.out" "$tsa_pid") || { echo "FAIL: the time-stamping service did not start" >&2; exit 1; }

# --- The checkout a release is made from: this one's files as they are now (changes not yet
# committed included), committed in a repository of its own, so that the release sees a clean tree.
commit_as_test() {
  git -C "$checkout" add -A &&
    git -C "$checkout" -c user.name="Release test" -c user.email=release@test.invalid commit -qm "$1"
}
# The files of this checkout: what git knows and does not ignore, or, without git, all but builds.
tree_files() {
  if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$root" ls-files -z --cached --others --exclude-standard
  else
    (cd "$root" && find . \( -path ./build -o -path ./.git -o -path ./.wineprefix \) -prune -o ! -type d -printf '%P\0')
  fi
}
make_checkout() {
  mkdir -p "$checkout" && { [ -d "$checkout/.git" ] || git -C "$checkout" init -q; } || return 1
  # Only what changed is written (and so compiled again): a file copied with its old time over
  # one compiled since would be taken for compiled.
  tree_files | python3 -c 'import filecmp, os, shutil, sys
root, copy = sys.argv[1:3]
wanted = {f for f in sys.stdin.buffer.read().decode().split("\0") if f and os.path.lexists(os.path.join(root, f))}
folders = []
for folder, dirs, files in os.walk(copy):
    dirs[:] = [d for d in dirs if not (folder == copy and d == ".git")]
    folders.append(folder)
    for name in files:
        if os.path.relpath(os.path.join(folder, name), copy) not in wanted:
            os.remove(os.path.join(folder, name))
for folder in reversed(folders):
    if folder != copy and not os.listdir(folder):
        os.rmdir(folder)
for rel in wanted:
    source, target = os.path.join(root, rel), os.path.join(copy, rel)
    if not os.path.exists(target) or not filecmp.cmp(source, target, shallow=False):
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)
        shutil.copymode(source, target)' "$root" "$checkout" &&
    { [ -z "$(git -C "$checkout" status --porcelain)" ] || commit_as_test "The tree under test"; }
}
make_checkout || { echo "FAIL: the checkout to release from could not be made" >&2; exit 1; }
commit=$(git -C "$checkout" rev-parse HEAD)

urls=(--monitoring-url https://monitoring.example.com --catalogue-url https://catalogue.example.com/api)
release_env=(env -u VANTEO_CERT_PASSWORD -u VANTEO_MONITORING_URL_RELEASE -u VANTEO_CATALOGUE_URL_RELEASE)
run() { # stdin: the password; arguments: release.sh's; output in $work/run.out
  timeout 3600 "${release_env[@]}" "$checkout/scripts/release.sh" --output "$out" --build-dir "$build_dir" "$@" \
    >"$work/run.out" 2>&1
}
# The arguments of a good release into given[], with any of them changed: with [v=<version>]
# [c=<certificate name>] [m=<monitoring address>] [k=<catalogue address>].
with() {
  local v=$version c=signer m=https://monitoring.example.com k=https://catalogue.example.com/api
  [ $# -eq 0 ] || local "$@"
  given=(--version "$v" --cert "$certs/$c.p12" --ca "$certs/ca.pem" --monitoring-url "$m" --catalogue-url "$k" "${keys[@]}")
}
with
good=("${given[@]}")
quiet() { "$@" >/dev/null 2>&1; }
not_quiet() { ! "$@" >/dev/null 2>&1; }
said() { grep -qF -- "$1" "$work/run.out"; }
note_has() { grep -qF -- "$1" "$target/RELEASE-NOTES.txt"; }
state() { (cd "$out" 2>/dev/null && find . -mindepth 1 -printf '%p %s %T@\n' | sort); }
nothing_behind() { [ -z "$(find "$out" -maxdepth 1 -name '.*' ! -name . 2>/dev/null)" ]; }
sums_match() { (cd "${1:-$target}" && sha256sum --quiet -c SHA256SUMS) >/dev/null 2>&1; }
whole() { # a release folder: its programs, sums and notes, the sums right
  [ "$(cd "$1" 2>/dev/null && ls | tr '\n' ' ')" = "RELEASE-NOTES.txt Renewguard.exe SHA256SUMS ScramblePassword.exe Watchwell.exe " ] &&
    sums_match "$1"
}

# --- A release: the three programs signed, time-stamped, verified, summed and described.
if run "${good[@]}" --timestamp "$tsa" --timestamp-ca "$certs/tsa-ca.pem" <<<"$password"; then
  echo "ok: a release is made"
else
  tail -30 "$work/run.out" >&2
  fail "a release is made"
fi
check "the release holds the three programs, SHA256SUMS and the release note, the sums right" whole "$target"
check "its version is shown" said "=== release $version"
thumbprint() { openssl x509 -in "$certs/$1.pem" -noout -fingerprint "-$2" | sed 's/^.*=//; s/://g'; }
signer_hash=$(thumbprint signer sha256)
for program in "${programs[@]}"; do
  verified() {
    osslsigncode verify -in "$target/$program.exe" -CAfile "$certs/ca.pem" -TSA-CAfile "$certs/tsa-ca.pem" \
      -require-leaf-hash "sha256:${1,,}" >"$work/verify.log" 2>&1 && ! grep -qi failed "$work/verify.log" &&
      grep -q '^Timestamp Server Signature verification: ok' "$work/verify.log"
  }
  check "$program.exe verifies as signed by the release certificate, time-stamped" verified "$signer_hash"
  check "$program.exe is not taken for signed by another certificate" not_quiet verified "$(thumbprint other sha256)"
  check "the release note gives $program.exe's file version" note_has "  $program.exe: file version $version"
  check "and its digest before signing" \
    note_has "$(sha256sum <"$(unsigned_of "$program" "$build_dir")" | cut -d' ' -f1)  $program.exe"
done
for text in "Tankora Vanteo $version" "Built from commit $commit " \
  "Web services: monitoring https://monitoring.example.com, catalogue https://catalogue.example.com/api." \
  "  -DVANTEO_VERSION=$version" "  -DVANTEO_SCRAMBLE_MULTIPLIER=22136" "  g++-mingw-w64-i686-posix " \
  "Signed (Authenticode, SHA-256) by CN=signer, O=Vanteo Test, C=BR" \
  "SHA-1 thumbprint: $(thumbprint signer sha1)" "SHA-256 thumbprint: $signer_hash" \
  "Verified against the private CA named with --ca: CN=Vanteo Test CA, O=Vanteo Test, C=BR" \
  "Time-stamped by $tsa, verified against the private time-stamping authority"; do
  check "the release note says '$text'" note_has "$text"
done
check "no temporary folder is left" nothing_behind

# --- What administrators and support staff run. The product is 32-bit; a machine that cannot run
# 32-bit code checks the same commit built 64-bit (signed here), in folders of its own.
released=$target
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "This machine cannot run 32-bit programs: the released programs are checked in a 64-bit build"
  released="$work/released-x86_64"
  mkdir -p "$released"
  (cd "$checkout" && cmake --preset windows-product -B "$build_dir-x86_64" -DVANTEO_WINDOWS_ARCH=x86_64 "${keys[@]}" &&
    cmake --build "$build_dir-x86_64" --target Watchwell Renewguard ScramblePassword) >"$work/x86_64.log" 2>&1 &&
    for program in Renewguard ScramblePassword; do
      osslsigncode sign -pkcs12 "$certs/signer.p12" -readpass /dev/fd/3 -h sha256 \
        -in "$(unsigned_of "$program" "$build_dir-x86_64")" -out "$released/$program.exe" 3< <(printf '%s' "$password")
    done >/dev/null || fail "a 64-bit build of the programs is made and signed ($work/x86_64.log)"
fi
# The scrambler gives what the services read back with the release's keys.
scrambled=$(printf 'senha ção\r\n' | timeout 120 "$root/scripts/wine-run.sh" "$released/ScramblePassword.exe" | tr -d '\r')
check "the released ScramblePassword.exe scrambles with the release's keys" \
  test "$scrambled" = "$(python3 "$root/tests/support/scrambled.py" 'senha ção' 4660 22136 39612)"

# The released Renewguard.exe /VERIFY accepts a Renewell signed with the release certificate and
# refuses one signed with another, each saying why.
verify_bin="$work/verify/Vanteo/bin" verify_staged="$work/verify/Vanteo/downloads/bin"
mkdir -p "$verify_bin" "$verify_staged"
cp "$released/Renewguard.exe" "$verify_bin/" && cp "$standins/SuiteServiceStandIn.exe" "$verify_bin/Renewell.exe" ||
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

# --- --check: the release is what its commit makes (one rebuild, used again for the tampered
# copies whose fault only a rebuild shows); copies tampered with are not.
rebuild="$work/check-build"
release_check() { # release folder; output in $work/check.out
  timeout 3600 "${release_env[@]}" "$checkout/scripts/release.sh" --check "$1" --ca "$certs/ca.pem" \
    --timestamp-ca "$certs/tsa-ca.pem" --build-dir "$rebuild" >"$work/check.out" 2>&1
}
if release_check "$target" && grep -qF "=== release $version checks out" "$work/check.out"; then
  echo "ok: --check passes on the release"
else
  tail -30 "$work/check.out" >&2
  fail "--check passes on the release"
fi
tampered() { # label, expected text, what to do to a copy (a command run in it)
  local label=$1 text=$2 copy="$work/tampered"
  shift 2
  rm -rf "$copy" && cp -r "$target" "$copy" && (cd "$copy" && "$@") || { fail "$label: the copy could not be made"; return; }
  if release_check "$copy"; then
    fail "--check passes on a release with $label"
  elif ! grep -qF -- "$text" "$work/check.out"; then
    tail -20 "$work/check.out" >&2
    fail "--check on a release with $label does not say '$text'"
  else
    echo "ok: --check fails on a release with $label"
  fi
}
resum() { sha256sum "${programs[@]/%/.exe}" >SHA256SUMS; }
flip_byte() { printf '\xAA' | dd of="$1" bs=1 seek=$2 conv=notrunc 2>/dev/null; }
# A program built otherwise (a byte changed before signing) and signed again with the release's key.
signed_otherwise() {
  cp "$(unsigned_of Watchwell "$build_dir")" changed.exe && flip_byte changed.exe 4096 &&
    osslsigncode sign -pkcs12 "$certs/signer.p12" -readpass /dev/fd/3 -h sha256 -ts "$tsa" -in changed.exe \
      -out signed.exe 3< <(printf '%s' "$password") >/dev/null && mv signed.exe Watchwell.exe && rm changed.exe && resum
}
altered_after_signing() { flip_byte Renewguard.exe 200000 && resum; }
wrong_sums() { flip_byte ScramblePassword.exe 100000; }
test_setting() { sed -i 's/^  -DVANTEO_VERSION=.*/&\n  -DVANTEO_TEST_BUILD=ON/' RELEASE-NOTES.txt; }
tampered "a program built otherwise and signed again with the release's key" \
  "FAIL: Watchwell.exe is not what commit $commit makes" signed_otherwise
tampered "a program altered after signing" "FAIL: the signature of Renewguard.exe does not verify" altered_after_signing
tampered "sums that do not match" "FAIL: SHA256SUMS does not match the programs" wrong_sums
tampered "a test-build setting in its notes" "VANTEO_TEST_BUILD cannot be set" test_setting

# --- Refusals: each says why, and the releases folder stays as it was. Those marked "early"
# come before anything is built.
made=$(state)
refused() { # when (early or late), what, expected text, stdin, release.sh's arguments...
  local when=$1 what=$2 text=$3 input=$4
  shift 4
  if run "$@" <<<"$input"; then
    fail "$what: release.sh did not refuse"
  elif ! said "$text"; then
    cat "$work/run.out" >&2
    fail "$what: the refusal does not say '$text'"
  elif [ "$(state)" != "$made" ] || ! nothing_behind; then
    fail "$what: the releases folder changed"
  elif [ "$when" = early ] && said "=== release"; then
    fail "$what: refused only after the build started"
  else
    echo "ok: refused: $what"
  fi
}
refused early "the release exists already" "give --replace" "$password" "${good[@]}"
with v=9.0.5.0
refused early "a version not above the newest release" "is not above the newest release in $out ($version)" \
  "$password" "${given[@]}"
refused early "no version" "no version: give --version" "$password" "${good[@]:2}"
for bad in 9.0.6 9.0.06.0 9.0.6.65536 v9.0.6.0; do
  with v=$bad
  refused early "the version $bad" "--version '$bad'" "$password" "${given[@]}" --replace
done
refused early "a wrong password" "cannot be opened with this password" "not the password" "${good[@]}" --replace
if run "${good[@]}" --replace </dev/null; then
  fail "no password: release.sh did not refuse"
else
  check "refused: no password, naming where to give it" said "VANTEO_CERT_PASSWORD"
fi
for certificate in "server:a TLS server certificate:is not for code signing" \
  "plain:a certificate without extended key usage:is not for code signing" \
  "none:a certificate file that is missing:does not exist" "self:a self-signed certificate:does not chain to the CA of --ca"; do
  IFS=: read -r name what text <<<"$certificate"
  with c=$name
  refused early "$what" "$text" "$password" "${given[@]}" --replace
done
refused early "a private CA not named with --ca" "does not chain to the system's trust store" "$password" \
  --version "$version" --cert "$certs/signer.p12" "${urls[@]}" --replace
for setting in -DVANTEO_TEST_BUILD=ON -DCMAKE_BUILD_TYPE=Debug -DVANTEO_WINDOWS_ARCH=x86_64 \
  -DCMAKE_CXX_COMPILER_LAUNCHER=/bin/true; do
  name=${setting#-D}
  refused early "the setting $setting" "${name%%=*} cannot be set" "$password" "${good[@]}" --replace "$setting"
done
refused early "a scrambler key out of range" "VANTEO_SCRAMBLE_ADDEND is '65536'" "$password" "${good[@]}" --replace \
  -DVANTEO_SCRAMBLE_ADDEND=65536
refused early "no addresses" "VANTEO_MONITORING_URL_RELEASE is not given" "$password" \
  --version "$version" --cert "$certs/signer.p12" --ca "$certs/ca.pem" --replace
for address in http://monitoring.example.com https://127.0.0.1 https://localhost https://[::1]:8443 \
  https://monitoring.vanteo.invalid https://vanteo.test https://monitoring.localhost https://monitoring.example \
  https://monitoring.example.com/ https://user@monitoring.example.com; do
  with m=$address
  refused early "the monitoring address $address" "VANTEO_MONITORING_URL_RELEASE is '$address'" "$password" \
    "${given[@]}" --replace
done
with k=https://catalogue.vanteo.invalid
refused early "a .invalid catalogue address" "VANTEO_CATALOGUE_URL_RELEASE is 'https://catalogue.vanteo.invalid'" \
  "$password" "${given[@]}" --replace
refused early "--timestamp without an address" "--timestamp needs a value" "$password" "${good[@]}" --replace --timestamp
refused early "--timestamp-ca without --timestamp" "--timestamp-ca without --timestamp" "$password" "${good[@]}" \
  --replace --timestamp-ca "$certs/tsa-ca.pem"
# The tree released is a commit: nothing modified, nothing untracked (the build would take it).
echo "// changed" >>"$checkout/sources/Logger.cpp"
refused early "a modified source" "modified or untracked files" "$password" "${good[@]}" --replace
git -C "$checkout" checkout -q -- sources/Logger.cpp
touch "$checkout/sources/Vanteo.Extra.cpp"
refused early "an untracked source" "sources/Vanteo.Extra.cpp" "$password" "${good[@]}" --replace
rm -f "$checkout/sources/Vanteo.Extra.cpp"
# The configured build is read back: a preset changed in a commit still gives no signed release.
for change in VANTEO_TEST_BUILD=ON VANTEO_WINDOWS_ARCH=x86_64 CMAKE_BUILD_TYPE=Debug; do
  python3 - "$checkout/CMakePresets.json" "${change%%=*}" "${change#*=}" <<'PYTHON'
import json, sys
path, name, value = sys.argv[1:4]
with open(path, encoding="utf-8") as f:
    presets = json.load(f)
for preset in presets["configurePresets"]:
    if preset["name"] == "windows-product":
        preset["cacheVariables"][name] = value
with open(path, "w", encoding="utf-8") as f:
    json.dump(presets, f, indent=2)
PYTHON
  commit_as_test "A product preset that is not the product"
  refused late "the product preset changed to $change" "not the product build: ${change%%=*} is '${change#*=}'" \
    "$password" "${good[@]}" --replace
  git -C "$checkout" reset -q --hard HEAD~1
done
# After the build: a time stamp whose authority is not trusted, a time-stamping service that does
# not answer.
refused late "a time stamp of an authority not named" "Timestamp Server Signature verification: failed" "$password" \
  "${good[@]}" --replace --timestamp "$tsa"
refused late "a time-stamping address that does not answer" "signing Watchwell.exe failed" "$password" \
  "${good[@]}" --replace --timestamp http://127.0.0.1:9

# --- A stop (TERM) in the middle of the build ends its processes too, and leaves nothing behind.
processes_in() { # folder: the processes working in it
  local p
  for p in /proc/[0-9]*; do [[ "$(readlink "$p/cwd" 2>/dev/null)" == "$1"* ]] && echo "${p#/proc/}"; done
}
stopped_build="$work/stopped-build"
"${release_env[@]}" "$checkout/scripts/release.sh" --output "$out" --build-dir "$stopped_build" "${good[@]}" --replace \
  <<<"$password" >"$work/stopped.out" 2>&1 &
release_pid=$!
compiling() { # a compiler at work in the build folder
  local p
  for p in $(processes_in "$stopped_build"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = cc1plus ] && return 0; done
  return 1
}
# What was seen is kept: a second look may fall between two compiler processes.
seen_compiling=1
for _ in $(seq 1200); do compiling && { seen_compiling=0; break; }; sleep 0.1; done
check "the release stopped is compiling" test $seen_compiling -eq 0
sleep 2
kill -TERM "$release_pid"
for _ in $(seq 150); do kill -0 "$release_pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$release_pid" 2>/dev/null; then
  fail "a stop of the release in the middle of its build: release.sh did not end within 30 seconds"
  kill -KILL "$release_pid"
fi
for _ in $(seq 50); do [ -z "$(processes_in "$stopped_build")" ] && break; sleep 0.2; done
left=$(processes_in "$stopped_build")
check "a stop in the middle of the build ends the build's processes" test -z "$left"
[ -z "$left" ] || kill -KILL $left 2>/dev/null
unchanged() { [ "$(state)" = "$made" ] && nothing_behind; }
check "and leaves the releases folder as it was" unchanged

# --- A replacement stopped right after its first step leaves a whole release in place: the
# release script is stopped (TERM) as soon as a command of its has acted on the release's folder.
shims="$work/stop-shims"
mkdir -p "$shims"
for command in mv python3; do
  cat >"$shims/$command" <<EOF
#!/usr/bin/env bash
"$(command -v $command)" "\$@"
status=\$?
for argument; do [ "\$argument" = "$target" ] && { kill -TERM \$PPID; break; }; done
exit \$status
EOF
  chmod +x "$shims/$command"
done
PATH="$shims:$PATH" run "${good[@]}" --replace <<<"$password"
check "a replacement is stopped after its first step" said "release.sh: stopped"
check "and leaves a whole release in place" whole "$target"

# --- Made again on request, the password from the environment, flags in the environment
# ignored, and the folder a killed run left behind removed. No command the release runs sees the
# password in its environment.
mkdir -p "$out/.release-$version.Kil9ed" && echo partial >"$out/.release-$version.Kil9ed/Watchwell.exe"
first=$(cat "$target/RELEASE-NOTES.txt" 2>/dev/null | sed -n '/before signing/,$p')
leaks="$work/leaks"
mkdir -p "$work/leak-shims"
# (Not the compiler or ninja: the build's commands would change.)
for command in dirname cmake git openssl osslsigncode python3 sed grep find mktemp sha256sum od env mv rm \
  dpkg-query flock; do
  real=$(command -v "$command") || continue
  printf '#!/bin/sh\n[ -z "${VANTEO_CERT_PASSWORD+x}" ] || echo %s >>"%s"\nexec "%s" "$@"\n' "$command" "$leaks" "$real" \
    >"$work/leak-shims/$command"
  chmod +x "$work/leak-shims/$command"
done
if VANTEO_CERT_PASSWORD=$password timeout 3600 env -u VANTEO_MONITORING_URL_RELEASE -u VANTEO_CATALOGUE_URL_RELEASE \
  PATH="$work/leak-shims:$PATH" CXXFLAGS=-DVANTEO_TEST_BUILD=1 LDFLAGS=-s "$checkout/scripts/release.sh" \
  --output "$out" --build-dir "$build_dir" "${good[@]}" --replace </dev/null >"$work/run.out" 2>&1; then
  check "--replace makes the release again" test "$(state)" != "$made"
  check "and it is whole" whole "$target"
  check "a release without a time stamp is warned about" said "WARNING: no time-stamping address"
  check "flags in the environment change no program" \
    test "$(sed -n '/before signing/,$p' "$target/RELEASE-NOTES.txt")" = "$first"
  check "the folder a killed run left is removed" nothing_behind
  check "no command of the release got the password in its environment" test ! -s "$leaks"
  [ ! -s "$leaks" ] || echo "  (seen by: $(sort -u "$leaks" | tr '\n' ' '))" >&2
else
  tail -20 "$work/run.out" >&2
  fail "--replace with the password in VANTEO_CERT_PASSWORD"
fi
password_nowhere() { ! grep -rqF -- "$password" "$out" "$build_dir" "$stopped_build" "$rebuild" 2>/dev/null; }
check "nothing written holds the password" password_nowhere

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
