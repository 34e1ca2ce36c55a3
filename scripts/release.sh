#!/usr/bin/env bash
# Makes a release of the product programs, or checks one:
#
#   scripts/release.sh --version <A.B.C.D> --cert <certificate.p12> --monitoring-url <https address>
#       --catalogue-url <https address> [--timestamp <RFC 3161 address>]... [--ca <CA.pem>]
#       [--timestamp-ca <CA.pem>] [--replace] [--output <folder>] [--build-dir <folder>]
#       [-DVANTEO_SCRAMBLE_START_KEY=<n>] [-DVANTEO_SCRAMBLE_MULTIPLIER=<n>] [-DVANTEO_SCRAMBLE_ADDEND=<n>]
#   scripts/release.sh --check <release folder> [--ca <CA.pem>] [--timestamp-ca <CA.pem>] [--build-dir <folder>]
#
# A release is the Windows product build (32-bit, no test switches or points) of a clean checkout,
# with the version it is published as in every program's version resource: Watchwell.exe,
# Renewguard.exe and ScramblePassword.exe signed with one code-signing certificate, SHA256SUMS and
# RELEASE-NOTES.txt in <output>/<version>/ (default build/release/<version>/). The signatures are
# verified against the system's trust store, or against the private CA named with --ca. The
# certificate's password is read from the environment variable VANTEO_CERT_PASSWORD (taken out of
# the environment before anything else runs) or else from the first line of standard input (asked
# for without echo on a terminal), never from the command line; it reaches openssl and
# osslsigncode through pipes. Nothing is left half-made: the release is made in a temporary folder
# beside its place and moved into place whole (with --replace, swapped with the old one in one
# step). --check rebuilds a release's commit in a fresh folder and says whether its programs are
# what those sources make.

# Before any other command: no process this script starts inherits the password.
password_given=${VANTEO_CERT_PASSWORD+set}
password=${VANTEO_CERT_PASSWORD-}
unset VANTEO_CERT_PASSWORD
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

die() {
  echo "release.sh: $*" >&2
  exit 1
}
usage() {
  sed -n '4,8p' "${BASH_SOURCE[0]}" | sed 's/^#  //' >&2
  exit 2
}

# --- Settings a release may have, and what each must look like.

programs=(Watchwell Renewguard ScramblePassword)

# Prints why a version is not four numbers of 0 to 65535 (as a version resource holds them).
version_problem() {
  local part
  [[ $1 =~ ^(0|[1-9][0-9]{0,4})(\.(0|[1-9][0-9]{0,4})){3}$ ]] || {
    echo "'$1' is not a version A.B.C.D (four numbers without leading zeros)"
    return
  }
  for part in ${1//./ }; do
    [ "$part" -le 65535 ] || echo "'$1' has a part above 65535"
  done
}

# Prints why an address is not https:// to a public name: the monitoring upload carries the
# installations' company names and CNPJs, and the catalogue names the programs they will run.
address_problem() {
  local address=$1 authority host
  [[ ! $address =~ [[:space:]\"\\] ]] || { echo "it holds a blank, a quote or a backslash"; return; }
  [[ $address =~ ^https://([^/?#]*)(/[^?#]*)?$ ]] || {
    echo "not an https:// address"
    return
  }
  authority=${BASH_REMATCH[1]}
  [[ $address != */ ]] || { echo "it ends with /"; return; }
  [[ $authority != *@* ]] || { echo "it carries a user name"; return; }
  [[ ! $authority =~ ^\[ ]] || { echo "an IP address, not a public name"; return; }
  host=${authority%%:*}
  [[ $authority == "$host" || ${authority#*:} =~ ^[0-9]{1,5}$ ]] || { echo "its port is not a number"; return; }
  host=${host,,}
  host=${host%.}
  [[ ! $host =~ ^[0-9.]+$ ]] || { echo "an IP address, not a public name"; return; }
  [[ $host =~ ^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$ ]] ||
    { echo "'$host' is not a public host name (a name with a domain)"; return; }
  case ".$host" in
    *.invalid | *.test | *.localhost | *.example) echo "'$host' is a reserved name that is never public" ;;
  esac
}

# A setting given to the product's configure, checked as a release takes it; prints the problem.
setting_problem() {
  local name=${1%%=*} value=${1#*=}
  case $name in
    VANTEO_VERSION) version_problem "$value" ;;
    VANTEO_MONITORING_URL_RELEASE | VANTEO_CATALOGUE_URL_RELEASE)
      local problem
      problem=$(address_problem "$value")
      [ -z "$problem" ] || echo "$name is '$value': $problem"
      ;;
    VANTEO_SCRAMBLE_START_KEY | VANTEO_SCRAMBLE_MULTIPLIER | VANTEO_SCRAMBLE_ADDEND)
      [[ $value =~ ^(0|[1-9][0-9]{0,4})$ ]] && [ "$value" -le 65535 ] ||
        echo "$name is '$value', not a number of 0 to 65535"
      ;;
    *) echo "$name cannot be set: only the scrambler's keys are passed to the product's configure" ;;
  esac
}

# --- Arguments.

mode=release cert="" version="" replace=0 output="$root/build/release" build_dir="" check="" ca="" tsa_ca=""
timestamps=() keys=() release_only=()
monitoring=${VANTEO_MONITORING_URL_RELEASE:-}
catalogue=${VANTEO_CATALOGUE_URL_RELEASE:-}
value() { # option, its value (when there is one)
  [ $# -ge 2 ] && [ -n "$2" ] && [[ $2 != -* ]] || die "$1 needs a value (see the usage with --help)"
}
while [ $# -gt 0 ]; do
  case $1 in
    --cert | --version | --timestamp | --monitoring-url | --catalogue-url | --replace | --output | -D*)
      release_only+=("$1") ;;&
    --cert) value "$@"; cert=$2; shift 2 ;;
    --version) value "$@"; version=$2; shift 2 ;;
    --timestamp) value "$@"; timestamps+=("$2"); shift 2 ;;
    --ca) value "$@"; ca=$2; shift 2 ;;
    --timestamp-ca) value "$@"; tsa_ca=$2; shift 2 ;;
    --monitoring-url) value "$@"; monitoring=$2; shift 2 ;;
    --catalogue-url) value "$@"; catalogue=$2; shift 2 ;;
    --replace) replace=1; shift ;;
    --output) value "$@"; output=$2; shift 2 ;;
    --build-dir) value "$@"; build_dir=$2; shift 2 ;;
    --check) value "$@"; mode=check; check=$2; shift 2 ;;
    -DVANTEO_MONITORING_URL_RELEASE=*) monitoring=${1#*=}; shift ;;
    -DVANTEO_CATALOGUE_URL_RELEASE=*) catalogue=${1#*=}; shift ;;
    -DVANTEO_VERSION=*) die "the version is given with --version A.B.C.D" ;;
    -D*)
      problem=$(setting_problem "${1#-D}")
      [ -z "$problem" ] || die "$problem; a release is the product build"
      keys+=("$1")
      shift
      ;;
    -h | --help) usage ;;
    *) echo "release.sh: unknown argument: $1" >&2; usage ;;
  esac
done

# Folders and files named relative to where the command was given; then to work from the checkout.
absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s' "$PWD/$1" ;; esac; }
for name in cert ca tsa_ca output build_dir check; do
  [ -z "${!name}" ] || printf -v "$name" '%s' "$(absolute "${!name}")"
done
cd "$root"

# --- Steps that may run long: each in a process group of its own, so that a stop of this script
# (Ctrl+C, TERM, a closed terminal) ends every process of the step before the script ends.

set -m
step_pid=""
step() {
  "$@" &
  step_pid=$!
  local status=0
  wait "$step_pid" || status=$?
  step_pid=""
  return $status
}
stopped() {
  trap - EXIT
  if [ -n "$step_pid" ]; then
    kill -TERM -- "-$step_pid" 2>/dev/null || true
    wait "$step_pid" 2>/dev/null || true
  fi
  cleanup
  echo "release.sh: stopped" >&2
  exit "$1"
}
temporary=()
cleanup() { [ ${#temporary[@]} -eq 0 ] || rm -rf "${temporary[@]}"; }
trap cleanup EXIT
trap 'stopped 130' INT
trap 'stopped 143' TERM
trap 'stopped 129' HUP

# The configure of the product build: the preset and the given settings alone, in an environment
# that brings no flags of its own (CFLAGS, CXXFLAGS, LDFLAGS, CMake's variables); a compiler cache
# named by CMAKE_<LANG>_COMPILER_LAUNCHER is kept when it is ccache, which changes no byte.
configure_product() { # build folder, settings...
  local folder=$1 variables=(PATH="$PATH" HOME="${HOME:-/}" LC_ALL=C)
  shift
  [ -z "${CCACHE_DIR:-}" ] || variables+=(CCACHE_DIR="$CCACHE_DIR")
  for launcher in CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER; do
    [ -z "${!launcher:-}" ] || variables+=("$launcher=${!launcher}")
  done
  # A fresh cache and compiler detection; the objects stay, and what the new commands still
  # match is not compiled again (cmake --fresh would remove them too).
  rm -rf "$folder/CMakeCache.txt" "$folder"/CMakeFiles/[0-9]*
  step env -i "${variables[@]}" cmake --preset windows-product -B "$folder" "$@" >/dev/null ||
    die "the product's configure failed"
}

# Reads the configured build back: refuses anything but the 32-bit product with these settings.
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" | head -1; }
check_product_cache() { # build folder, settings...
  local folder=$1 wrong=() expected name setting
  shift
  for expected in CMAKE_BUILD_TYPE=Release VANTEO_TEST_BUILD=OFF BUILD_TESTING=OFF VANTEO_SANITIZE=OFF \
    VANTEO_TSAN=OFF VANTEO_FUZZ=OFF VANTEO_WINDOWS_ARCH=i686 CMAKE_C_FLAGS= CMAKE_CXX_FLAGS= \
    "CMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" CMAKE_EXE_LINKER_FLAGS= CMAKE_STATIC_LINKER_FLAGS= "$@"; do
    name=${expected%%=*}
    [ "$(cache_value "$folder" "$name")" = "${expected#*=}" ] ||
      wrong+=("$name is '$(cache_value "$folder" "$name")', not '${expected#*=}'")
  done
  local compiler
  compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$folder"/CMakeFiles/*/CMakeCXXCompiler.cmake)
  [[ $compiler == */i686-w64-mingw32-g++-posix ]] || wrong+=("the compiler is '$compiler', not mingw-w64's i686 one")
  for setting in "${wrong[@]}"; do echo "release.sh: not the product build: $setting" >&2; done
  [ ${#wrong[@]} -eq 0 ] || die "the build in $folder is not the 32-bit Windows product build: nothing is signed"
}
build_product() { # build folder
  step cmake --build "$1" -j "$(nproc)" --target "${programs[@]}" || return 1
  local program
  for program in "${programs[@]}"; do
    [ "$(pe_machine "$(program_path "$1" "$program")")" = 014c ] ||
      { echo "release.sh: $(program_path "$1" "$program") is not a 32-bit (i386) Windows program" >&2; return 1; }
  done
}
program_path() { # build folder, program
  if [ "$2" = ScramblePassword ]; then echo "$1/tools/ScramblePassword/$2.exe"; else echo "$1/$2.exe"; fi
}

# The machine a Windows program is built for (its PE header), in hexadecimal: 014c is i386.
pe_machine() {
  local offset
  offset=$(od -An -v -tu4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -v -tx2 -j $((offset + 4)) -N 2 "$1" | tr -d ' '
}
# The fixed block of a Windows version resource (VS_FIXEDFILEINFO, signature 0xFEEF04BD) right
# after the key "VS_VERSION_INFO": prints the file version, then the product version.
pe_versions() {
  local key offset words
  key='V\x00S\x00_\x00V\x00E\x00R\x00S\x00I\x00O\x00N\x00_\x00I\x00N\x00F\x00O\x00\x00\x00(\x00\x00)?\xbd\x04\xef\xfe'
  offset=$(LC_ALL=C grep -obUaP "$key" "$1" | head -1 | cut -d: -f1)
  [ -n "$offset" ] || return 1
  offset=$((offset + $(LC_ALL=C grep -obUaP "$key" "$1" | head -1 | cut -d: -f2- | wc -c) - 1))
  read -ra words < <(od -An -v -tu2 -j $((offset + 4)) -N 16 "$1")
  echo "${words[1]}.${words[0]}.${words[3]}.${words[2]} ${words[5]}.${words[4]}.${words[7]}.${words[6]}"
}

# The trust anchors: the system's store, or the one private CA named explicitly.
anchors_of() { # named CA file or ""
  if [ -n "$1" ]; then echo "$1"; else echo /etc/ssl/certs/ca-certificates.crt; fi
}
check_ca_file() { # option, file
  [ -z "$2" ] || openssl x509 -in "$2" -noout 2>/dev/null || die "$1 '$2' is not a PEM certificate"
}
# Verifies a signed program against the anchors; any line that says "failed" refuses it (a time
# stamp whose authority is not trusted is reported so, while the command still succeeds).
verify_signature() { # program, log, time-stamped (0/1), extra osslsigncode options...
  local program=$1 log=$2 stamped=$3
  shift 3
  osslsigncode verify -in "$program" -CAfile "$(anchors_of "$ca")" -TSA-CAfile "$(anchors_of "$tsa_ca")" "$@" \
    >"$log" 2>&1 || return 1
  ! grep -qi 'failed' "$log" || return 1
  [ "$stamped" -eq 0 ] || grep -q '^Timestamp Server Signature verification: ok' "$log"
}
explain_trust() { # log
  cat "$1" >&2
  echo "release.sh: (a certificate of a private CA is trusted only when the CA is named with --ca," \
    "a private time-stamping authority with --timestamp-ca)" >&2
}
thumbprint() { openssl x509 -noout -fingerprint "-$1" | sed 's/^.*=//; s/://g'; }
# A certificate's subject or issuer as Windows shows it: "CN=..., O=..., C=...".
name_of() { openssl x509 -noout "-$1" -nameopt utf8,sep_comma_plus_space,esc_2253,esc_ctrl | sed "s/^$1=//"; }

# ======================================================================================
# --check: is this release what its sources make?

if [ "$mode" = check ]; then
  [ ${#release_only[@]} -eq 0 ] ||
    die "--check takes only the release folder, --ca, --timestamp-ca and --build-dir (not ${release_only[0]}):" \
      "the rest comes from the release's notes"
  check_ca_file --ca "$ca"
  check_ca_file --timestamp-ca "$tsa_ca"
  notes="$check/RELEASE-NOTES.txt"
  [ -f "$notes" ] && [ -f "$check/SHA256SUMS" ] || die "$check is not a release: it lacks RELEASE-NOTES.txt or SHA256SUMS"
  version=$(sed -n '1s/^Tankora Vanteo //p' "$notes")
  commit=$(sed -nE 's/^Built from commit ([0-9a-f]{40}) .*/\1/p' "$notes")
  mapfile -t settings < <(sed -n 's/^  -D//p' "$notes")
  [ -n "$commit" ] || die "the release notes name no commit"
  for setting in "VANTEO_VERSION=$version" "${settings[@]}"; do
    problem=$(setting_problem "$setting")
    [ -z "$problem" ] || die "the release notes hold a setting no release can have: $problem"
  done
  printf '%s\n' "${settings[@]}" | grep -qx "VANTEO_VERSION=$version" ||
    die "the release notes' settings do not give the version $version"
  echo "=== release $version of commit $commit, settings: ${settings[*]}"

  # The sums and the signatures, before anything is built.
  failures=0
  sums=$(cd "$check" && sha256sum "${programs[@]/%/.exe}" 2>/dev/null) || die "$check lacks one of the programs"
  [ "$(sort <<<"$sums")" = "$(sort "$check/SHA256SUMS" | tr -d '\r')" ] ||
    { echo "FAIL: SHA256SUMS does not match the programs" >&2; failures=$((failures + 1)); }
  leaf_sha256=$(sed -n 's/^  SHA-256 thumbprint: //p' "$notes")
  stamped=0
  grep -q '^Time-stamped by ' "$notes" && stamped=1
  verify_log=$(mktemp)
  temporary+=("$verify_log")
  for program in "${programs[@]}"; do
    if verify_signature "$check/$program.exe" "$verify_log" $stamped -require-leaf-hash "sha256:${leaf_sha256,,}"; then
      echo "ok: $program.exe is signed by the release's signer (SHA-256 $leaf_sha256)"
    else
      explain_trust "$verify_log"
      echo "FAIL: the signature of $program.exe does not verify as the release's" >&2
      failures=$((failures + 1))
    fi
  done
  [ $failures -eq 0 ] || die "release $version does not check out: $failures fault(s), nothing rebuilt"

  # The rebuild: the commit as git holds it, in a fresh folder, without a compiler cache.
  git cat-file -e "$commit^{commit}" 2>/dev/null || die "commit $commit is not in this checkout's repository: fetch it first"
  stamp="$commit ${settings[*]}"
  if [ -z "$build_dir" ]; then
    build_dir=$(mktemp -d "${TMPDIR:-/tmp}/vanteo-check.XXXXXX")
    temporary+=("$build_dir")
  elif [ -f "$build_dir/check.stamp" ] && [ "$(cat "$build_dir/check.stamp")" = "$stamp" ]; then
    echo "=== the rebuild of this commit with these settings in $build_dir is used again"
  elif [ -n "$(ls -A "$build_dir" 2>/dev/null)" ]; then
    die "--build-dir $build_dir is not empty: the rebuild is made in a fresh folder"
  fi
  if [ ! -f "$build_dir/check.stamp" ]; then
    mkdir -p "$build_dir/source"
    git archive --format=tar "$commit" | tar -x -C "$build_dir/source"
    echo "=== rebuilding commit $commit in $build_dir (no compiler cache)"
    cd "$build_dir/source"
    unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER CCACHE_DIR
    configure_product "$build_dir/build" "${settings[@]/#/-D}"
    check_product_cache "$build_dir/build" "${settings[@]}"
    build_product "$build_dir/build" >"$build_dir/build.log" 2>&1 ||
      { tail -30 "$build_dir/build.log" >&2; die "the rebuild failed (its log: $build_dir/build.log)"; }
    echo "$stamp" >"$build_dir/check.stamp"
  fi

  # Each released signature attached to the rebuilt program gives the released file, or not.
  for program in "${programs[@]}"; do
    rebuilt=$(program_path "$build_dir/build" "$program")
    attached="$build_dir/$program.signed.exe"
    rm -f "$attached" "$build_dir/$program.signature"
    osslsigncode extract-signature -in "$check/$program.exe" -out "$build_dir/$program.signature" >/dev/null 2>&1 &&
      osslsigncode attach-signature -sigin "$build_dir/$program.signature" -CAfile "$(anchors_of "$ca")" \
        -TSA-CAfile "$(anchors_of "$tsa_ca")" -in "$rebuilt" -out "$attached" >/dev/null 2>&1 || true
    if [ -f "$attached" ] && cmp -s "$attached" "$check/$program.exe"; then
      echo "ok: $program.exe is the rebuilt program with the release's signature"
    else
      echo "FAIL: $program.exe is not what commit $commit makes with these settings" \
        "(the rebuilt program, $(sha256sum <"$rebuilt" | cut -d' ' -f1), signed as released, differs)" >&2
      failures=$((failures + 1))
    fi
  done
  [ $failures -eq 0 ] || die "release $version does not check out: $failures program(s) differ from their sources"
  echo "=== release $version checks out: its programs are what commit $commit makes, signed by $leaf_sha256"
  exit 0
fi

# ======================================================================================
# A release. Everything that can refuse it is checked before anything is built or written.

[ -n "$version" ] || die "no version: give --version A.B.C.D, the number this release is published as"
problem=$(version_problem "$version")
[ -z "$problem" ] || die "--version $problem"
target="$output/$version"
newest=""
[ ! -d "$output" ] || newest=$(find "$output" -mindepth 1 -maxdepth 1 -type d -regextype posix-extended \
  -regex '.*/[0-9]+(\.[0-9]+){3}' ! -path "$target" -printf '%f\n' | sort -V | tail -1)
if [ -n "$newest" ] && [ "$(printf '%s\n' "$newest" "$version" | sort -V | tail -1)" != "$version" ]; then
  die "version $version is not above the newest release in $output ($newest): installations compare these numbers"
fi
if [ -e "$target" ] && [ $replace -eq 0 ]; then
  die "the release $version already exists in $target: give --replace to make it again"
fi

for setting in "VANTEO_MONITORING_URL_RELEASE=$monitoring" "VANTEO_CATALOGUE_URL_RELEASE=$catalogue"; do
  [ -n "${setting#*=}" ] || die "the Release web-service addresses are required: give --monitoring-url and" \
    "--catalogue-url (or the environment variables VANTEO_MONITORING_URL_RELEASE and VANTEO_CATALOGUE_URL_RELEASE);" \
    "${setting%%=*} is not given (the build's default is a .invalid placeholder)"
  problem=$(setting_problem "$setting")
  [ -z "$problem" ] || die "$problem: the Release web-service addresses must be https:// to a public name"
done
for url in "${timestamps[@]}"; do
  [[ $url =~ ^https?://[^/?#]+ ]] || die "--timestamp '$url' is not an http:// or https:// address"
done
check_ca_file --ca "$ca"
check_ca_file --timestamp-ca "$tsa_ca"
[ ${#timestamps[@]} -gt 0 ] || [ -z "$tsa_ca" ] || die "--timestamp-ca without --timestamp"
for launcher in CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER; do
  [[ -z "${!launcher:-}" || "${!launcher}" =~ (^|/)ccache$ ]] ||
    die "$launcher is '${!launcher}': a release is built without a compiler launcher, or with ccache alone"
done

[ -n "$cert" ] || die "no certificate: give --cert <certificate.p12> (PKCS#12 with the code-signing key)"
[ -f "$cert" ] && [ -r "$cert" ] || die "the certificate file '$cert' does not exist or cannot be read"

# The build takes every file of the checkout: what is released is exactly a commit.
git rev-parse --verify -q HEAD >/dev/null 2>&1 || die "$root is not a git checkout: a release records the commit it is made from"
dirty=$(git status --porcelain --untracked-files=all)
[ -z "$dirty" ] || die "the checkout has modified or untracked files; commit or remove them first:"$'\n'"$dirty"
commit=$(git rev-parse HEAD)

if [ -z "$password_given" ]; then
  [ -t 0 ] && printf 'Password of %s: ' "$cert" >&2
  if ! IFS= read -rs password && [ -z "$password" ]; then
    [ -t 0 ] && echo >&2
    die "no certificate password: give it on standard input or in the environment variable VANTEO_CERT_PASSWORD"
  fi
  [ -t 0 ] && echo >&2
fi
# The password goes to each tool through a pipe (builtin printf: no process has it in its arguments).
# Files exported by older Windows use algorithms OpenSSL 3 keeps in its legacy provider.
pkcs12() {
  openssl pkcs12 -in "$cert" -passin fd:3 -nokeys "$@" 3< <(printf '%s\n' "$password") 2>/dev/null ||
    openssl pkcs12 -legacy -in "$cert" -passin fd:3 -nokeys "$@" 3< <(printf '%s\n' "$password")
}
pkcs12 -clcerts >/dev/null 2>&1 ||
  die "the certificate '$cert' cannot be opened with this password (wrong password, or not a PKCS#12 file)"
leaf=$(pkcs12 -clcerts 2>/dev/null | openssl x509 2>/dev/null) ||
  die "the certificate file '$cert' holds no certificate with its private key"
subject=$(name_of subject <<<"$leaf")
openssl x509 -noout -ext extendedKeyUsage <<<"$leaf" 2>/dev/null | grep -q 'Code Signing' ||
  die "the certificate '$subject' is not for code signing (its extended key usage lacks Code Signing):" \
    "Windows would not trust the programs"
openssl x509 -noout -checkend 0 <<<"$leaf" >/dev/null ||
  die "the certificate expired on $(openssl x509 -noout -enddate <<<"$leaf" | sed 's/^notAfter=//')"
# What Windows will trust: the chain the file carries, up to the system's store or the named CA.
intermediates=$(mktemp)
temporary+=("$intermediates")
pkcs12 -cacerts >"$intermediates" 2>/dev/null || true
untrusted=()
! grep -q 'BEGIN CERTIFICATE' "$intermediates" || untrusted=(-untrusted "$intermediates")
chain_log=$(openssl verify -CAfile "$(anchors_of "$ca")" "${untrusted[@]}" <<<"$leaf" 2>&1) ||
  die "the certificate '$subject' does not chain to $([ -n "$ca" ] && echo "the CA of --ca ($ca)" ||
    echo "the system's trust store (a private CA must be named with --ca)"): $(tail -2 <<<"$chain_log" | tr '\n' ' ')"
leaf_sha256=$(thumbprint sha256 <<<"$leaf")

if [ ${#timestamps[@]} -eq 0 ]; then
  echo "release.sh: WARNING: no time-stamping address (--timestamp <RFC 3161 address>): the signatures" \
    "stop verifying when the certificate expires ($(openssl x509 -noout -enddate <<<"$leaf" |
      sed 's/^notAfter=//')). Sign releases that are shipped with a time stamp." >&2
fi

# A replaced release is swapped with the new one in one step: the filesystem must be able to.
exchange() { # two paths
  python3 -c 'import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
if libc.renameat2(AT_FDCWD, os.fsencode(sys.argv[1]), AT_FDCWD, os.fsencode(sys.argv[2]), RENAME_EXCHANGE):
    sys.exit("cannot swap %s and %s: %s" % (sys.argv[1], sys.argv[2], os.strerror(ctypes.get_errno())))' "$1" "$2"
}

# --- The work. One release run at a time in an output folder; what an earlier run that was
# killed left behind goes first.

[ -n "$build_dir" ] || build_dir="$root/build/windows-release"
mkdir -p "$output"
exec 9<"$output"
flock -n 9 || die "another release is being made in $output"
find "$output" -mindepth 1 -maxdepth 1 -name '.release-*' -exec rm -rf {} +
work=$(mktemp -d "$output/.release-$version.XXXXXX")
temporary+=("$work")
if [ -e "$target" ]; then
  mkdir "$work/.a" "$work/.b"
  exchange "$work/.a" "$work/.b" ||
    die "the release $version cannot be replaced in $output: its filesystem cannot swap two folders in one step"
  rmdir "$work/.a" "$work/.b"
fi

settings=("VANTEO_VERSION=$version" "VANTEO_MONITORING_URL_RELEASE=$monitoring" "VANTEO_CATALOGUE_URL_RELEASE=$catalogue")
for key in "${keys[@]}"; do settings+=("${key#-D}"); done
echo "=== release $version: product build in $build_dir (commit $commit)"
echo "    monitoring $monitoring, catalogue $catalogue"
configure_product "$build_dir" "${settings[@]/#/-D}"
check_product_cache "$build_dir" "${settings[@]}"
build_product "$build_dir" || die "the product build failed: nothing is signed"

declare -A file_version unsigned_sha256
for program in "${programs[@]}"; do
  unsigned=$(program_path "$build_dir" "$program")
  read -r fv pv < <(pe_versions "$unsigned") || die "$unsigned has no version resource"
  [ "$fv" = "$version" ] && [ "$pv" = "$version" ] ||
    die "$unsigned has file version $fv and product version $pv, not the release's $version"
  file_version[$program]=$fv
  unsigned_sha256[$program]=$(sha256sum <"$unsigned" | cut -d' ' -f1)
  echo "=== signing $program.exe ($fv)"
  sign=(osslsigncode sign -pkcs12 "$cert" -readpass /dev/fd/3 -h sha256 -n "Tankora Vanteo - $program")
  for url in "${timestamps[@]}"; do sign+=(-ts "$url"); done
  step "${sign[@]}" -in "$unsigned" -out "$work/$program.exe" 3< <(printf '%s' "$password") >"$work/.sign.log" 2>&1 ||
    { cat "$work/.sign.log" >&2; die "signing $program.exe failed"; }
  verify_signature "$work/$program.exe" "$work/.verify.log" $((${#timestamps[@]} > 0)) \
    -require-leaf-hash "sha256:${leaf_sha256,,}" ||
    { explain_trust "$work/.verify.log"; die "the signature of $program.exe does not verify"; }
done
(cd "$work" && sha256sum "${programs[@]/%/.exe}" >SHA256SUMS)

toolchain() {
  dpkg-query -W -f='  ${Package} ${Version}\n' g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix-runtime \
    binutils-mingw-w64-i686 mingw-w64-i686-dev cmake ninja-build osslsigncode openssl 2>/dev/null ||
    echo "  (not a Debian system: $(i686-w64-mingw32-g++-posix --version | head -1))"
}
{
  echo "Tankora Vanteo $version"
  echo
  for program in "${programs[@]}"; do echo "  $program.exe: file version ${file_version[$program]}"; done
  echo
  echo "Built from commit $commit with scripts/release.sh: the Windows product build (32-bit, i686)."
  echo "Web services: monitoring $monitoring, catalogue $catalogue."
  echo "Settings given to the product's configure (every other one is the windows-product preset's):"
  printf '  -D%s\n' "${settings[@]}"
  [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] || echo "Compiled through ccache (the same bytes as without it)."
  echo "Toolchain (Debian packages):"
  toolchain
  echo
  echo "Signed (Authenticode, SHA-256) by $subject"
  echo "  issued by $(name_of issuer <<<"$leaf")," \
    "valid until $(openssl x509 -noout -enddate <<<"$leaf" | sed 's/^notAfter=//')"
  echo "  SHA-1 thumbprint: $(thumbprint sha1 <<<"$leaf")"
  echo "  SHA-256 thumbprint: $leaf_sha256"
  if [ -n "$ca" ]; then
    echo "Verified against the private CA named with --ca: $(name_of subject <"$ca")" \
      "(SHA-256 thumbprint $(thumbprint sha256 <"$ca")), not the system's trust store."
  else
    echo "Verified against the system's trust store."
  fi
  if [ ${#timestamps[@]} -gt 0 ]; then
    echo "Time-stamped by ${timestamps[*]}, verified against $([ -n "$tsa_ca" ] &&
      echo "the private time-stamping authority named with --timestamp-ca: $(name_of subject <"$tsa_ca")" ||
      echo "the system's trust store")."
  else
    echo "Not time-stamped: the signatures stop verifying when the certificate expires."
  fi
  echo
  echo "SHA-256 of the programs before signing (a rebuild of the commit with these settings gives the same bytes):"
  for program in "${programs[@]}"; do echo "  ${unsigned_sha256[$program]}  $program.exe"; done
} >"$work/RELEASE-NOTES.txt"
rm -f "$work"/.*.log
chmod u=rwx,go=rx "$work"

# Into place: the release folder holds the previous release or the new one, never neither.
if [ -e "$target" ]; then
  exchange "$work" "$target" || die "the release could not be swapped into $target"
else
  mv -T "$work" "$target" || die "the release could not be moved into $target"
fi
echo "=== release $version in $target"
cat "$target/SHA256SUMS"
