#!/usr/bin/env bash
# Builds the product programs, signs both with one code-signing certificate and writes the release:
#
#   scripts/release.sh --cert <certificate.p12> [--timestamp <RFC 3161 address>]...
#                      [--monitoring-url <address>] [--catalogue-url <address>] [--replace]
#                      [--output <folder>] [--build-dir <folder>] [-D<CMake setting>=<value>]...
#
# into <output>/<version>/ (default build/release/<version>/): Watchwell.exe, Renewguard.exe (signed),
# SHA256SUMS and RELEASE-NOTES.txt. The certificate's password is read from the environment variable
# VANTEO_CERT_PASSWORD or else from the first line of standard input, never from the command line;
# it reaches openssl and osslsigncode through pipes, so it is neither in a process's arguments nor on
# disk. The Release web-service addresses are required (VANTEO_MONITORING_URL_RELEASE and
# VANTEO_CATALOGUE_URL_RELEASE, as options or environment variables). Nothing is left half-written:
# the release is made in a temporary folder beside its place and renamed into place at the end.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

die() {
  echo "release.sh: $*" >&2
  exit 1
}
usage() {
  sed -n '4,6p' "${BASH_SOURCE[0]}" | sed 's/^#  //' >&2
  exit 2
}

cert="" replace=0 output="$root/build/release" build_dir="$root/build/windows-release"
timestamps=() settings=()
monitoring=${VANTEO_MONITORING_URL_RELEASE:-}
catalogue=${VANTEO_CATALOGUE_URL_RELEASE:-}
while [ $# -gt 0 ]; do
  case $1 in
    --cert) cert=${2:?}; shift 2 ;;
    --timestamp) timestamps+=("${2:?}"); shift 2 ;;
    --monitoring-url) monitoring=${2:?}; shift 2 ;;
    --catalogue-url) catalogue=${2:?}; shift 2 ;;
    --replace) replace=1; shift ;;
    --output) output=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    -DVANTEO_MONITORING_URL_RELEASE=*) monitoring=${1#*=}; shift ;;
    -DVANTEO_CATALOGUE_URL_RELEASE=*) catalogue=${1#*=}; shift ;;
    -D?*) settings+=("$1"); shift ;; # other settings of the product, such as the scrambler's keys
    -h | --help) usage ;;
    *) echo "release.sh: unknown argument: $1" >&2; usage ;;
  esac
done

# Folders and files named relative to where the command was given; then to work from the checkout.
absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s' "$PWD/$1" ;; esac; }
[ -z "$cert" ] || cert=$(absolute "$cert")
output=$(absolute "$output") build_dir=$(absolute "$build_dir")
cd "$root"

# --- Everything that can refuse the release is checked before anything is built or written.

[ -n "$cert" ] || die "no certificate: give --cert <certificate.p12> (PKCS#12 with the code-signing key)"
[ -f "$cert" ] && [ -r "$cert" ] || die "the certificate file '$cert' does not exist or cannot be read"

# The addresses are compiled into the programs: a release with the placeholders would report nowhere.
for setting in VANTEO_MONITORING_URL_RELEASE VANTEO_CATALOGUE_URL_RELEASE; do
  if [ $setting = VANTEO_MONITORING_URL_RELEASE ]; then value=$monitoring; else value=$catalogue; fi
  host=$(printf '%s' "$value" | sed -E 's#^[a-zA-Z]+://([^/:]*).*#\1#')
  if [ -z "$value" ] || [[ "${host,,}" =~ (^|\.)invalid\.?$ ]]; then
    die "the Release web-service addresses are required: give the CMake settings VANTEO_MONITORING_URL_RELEASE" \
      "and VANTEO_CATALOGUE_URL_RELEASE (options --monitoring-url and --catalogue-url, or environment variables" \
      "of those names); $setting is '${value:-not given}' (the build's default is a .invalid placeholder)"
  fi
done

if [ -n "${VANTEO_CERT_PASSWORD+set}" ]; then
  password=$VANTEO_CERT_PASSWORD
  unset VANTEO_CERT_PASSWORD # not handed on to the build's processes
else
  [ -t 0 ] && printf 'Password of %s: ' "$cert" >&2
  password=""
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
certificate_pem() { pkcs12 -clcerts; }
certificate_pem >/dev/null 2>&1 ||
  die "the certificate '$cert' cannot be opened with this password (wrong password, or not a PKCS#12 file)"
leaf=$(certificate_pem 2>/dev/null | openssl x509 2>/dev/null) ||
  die "the certificate file '$cert' holds no certificate with its private key"
openssl x509 -noout -ext extendedKeyUsage <<<"$leaf" 2>/dev/null | grep -q 'Code Signing' ||
  die "the certificate '$(openssl x509 -noout -subject <<<"$leaf" | sed 's/^subject=//')'" \
    "is not for code signing (its extended key usage lacks Code Signing): Windows would not trust the programs"
openssl x509 -noout -checkend 0 <<<"$leaf" >/dev/null ||
  die "the certificate expired on $(openssl x509 -noout -enddate <<<"$leaf" | sed 's/^notAfter=//')"
subject=$(openssl x509 -noout -subject <<<"$leaf" | sed 's/^subject=//')
leaf_hash=$(openssl x509 -outform DER <<<"$leaf" | sha256sum | cut -d' ' -f1)

version=$(sed -nE 's/^project\(Vanteo VERSION ([0-9]+(\.[0-9]+){0,3}).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || die "the suite's version was not found in project(... VERSION ...) of CMakeLists.txt"
while [ "$(tr -cd . <<<"$version" | wc -c)" -lt 3 ]; do version="$version.0"; done
target="$output/$version"
if [ -e "$target" ] && [ $replace -eq 0 ]; then
  die "the release $version already exists in $target: give --replace to make it again"
fi

if [ ${#timestamps[@]} -eq 0 ]; then
  echo "release.sh: WARNING: no time-stamping address (--timestamp <RFC 3161 address>): the signatures" \
    "stop verifying when the certificate expires ($(openssl x509 -noout -enddate <<<"$leaf" |
      sed 's/^notAfter=//')). Sign releases that are shipped with a time stamp." >&2
fi

# --- The work: a temporary folder beside the release's place, removed on any way out but success.

mkdir -p "$output"
work=$(mktemp -d "$output/.$version.XXXXXX")
old=""
trap 'rm -rf "$work" ${old:+"$old"}' EXIT

echo "=== product build in $build_dir (monitoring $monitoring, catalogue $catalogue)"
cmake --preset windows-product -B "$build_dir" -DVANTEO_MONITORING_URL_RELEASE="$monitoring" \
  -DVANTEO_CATALOGUE_URL_RELEASE="$catalogue" "${settings[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target Watchwell Renewguard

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

# The chain the programs are verified against: the system's trust store and the certificates the
# PKCS#12 file carries (its issuers), so that a private or test certificate verifies too.
cat /etc/ssl/certs/ca-certificates.crt 2>/dev/null >"$work/.chain.pem" || true
pkcs12 2>/dev/null >>"$work/.chain.pem"

declare -A file_version
for program in Watchwell Renewguard; do
  unsigned="$build_dir/$program.exe"
  read -r fv pv < <(pe_versions "$unsigned") || die "$unsigned has no version resource"
  [ "$pv" = "$version" ] || die "$unsigned has product version $pv, not the suite's $version"
  file_version[$program]=$fv
  echo "=== signing $program.exe ($fv)"
  sign=(osslsigncode sign -pkcs12 "$cert" -readpass /dev/fd/3 -h sha256 -n "Tankora Vanteo - $program")
  for url in "${timestamps[@]}"; do sign+=(-ts "$url"); done
  "${sign[@]}" -in "$unsigned" -out "$work/$program.exe" 3< <(printf '%s' "$password") >"$work/.sign.log" 2>&1 ||
    { cat "$work/.sign.log" >&2; die "signing $program.exe failed"; }
  osslsigncode verify -in "$work/$program.exe" -CAfile "$work/.chain.pem" -require-leaf-hash "sha256:$leaf_hash" \
    >"$work/.verify.log" 2>&1 || { cat "$work/.verify.log" >&2; die "the signature of $program.exe does not verify"; }
  sha256sum "$unsigned" | cut -d' ' -f1 >"$work/.$program.unsigned"
done

(cd "$work" && sha256sum Watchwell.exe Renewguard.exe >SHA256SUMS)
commit=$(git rev-parse HEAD 2>/dev/null || echo unknown)
[ "$commit" = unknown ] || git diff --quiet HEAD 2>/dev/null || commit="$commit (with uncommitted changes)"
stamped="not time-stamped"
[ ${#timestamps[@]} -eq 0 ] || stamped="time-stamped by ${timestamps[*]}"
cat >"$work/RELEASE-NOTES.txt" <<EOF
Tankora Vanteo $version

  Watchwell.exe: file version ${file_version[Watchwell]}
  Renewguard.exe: file version ${file_version[Renewguard]}

Built from commit $commit with scripts/release.sh (Windows product build).
Web services: monitoring $monitoring, catalogue $catalogue.
Signed by $subject, $stamped.
SHA-256 of the programs before signing (a rebuild of the commit gives the same bytes):
  $(cat "$work/.Watchwell.unsigned")  Watchwell.exe
  $(cat "$work/.Renewguard.unsigned")  Renewguard.exe
EOF
rm -f "$work"/.[!.]*

# Into place: the release folder is either the previous one or the new one, never a mix.
if [ -e "$target" ]; then
  [ $replace -eq 1 ] || die "the release $version appeared in $target meanwhile: give --replace to make it again"
  old=$(mktemp -d "$output/.$version.old.XXXXXX")
  mv -T "$target" "$old/release"
fi
chmod u=rwx,go=rx "$work"
if ! mv -T "$work" "$target"; then
  [ -z "$old" ] || mv -T "$old/release" "$target"
  die "the release could not be moved into $target"
fi
echo "=== release $version in $target"
cat "$target/SHA256SUMS"
