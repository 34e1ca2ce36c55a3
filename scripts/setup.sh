#!/usr/bin/env bash
# Installs the Debian packages the project needs when any is missing. Safe to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build git clang-format ccache
  googletest
  mingw-w64 wine wine64
  osslsigncode openssl
  firebird3.0-server firebird3.0-utils firebird-dev libfbclient2
  wine64-tools libwine-dev
  gcc-multilib g++-mingw-w64-i686 wine32:i386 libwine-dev:i386 libfbclient2:i386
  libbenchmark-dev
  nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev libsqlite3-dev sqlite3 tinyproxy-bin pkg-config
  chromium fonts-dejavu-core curl python3
  clang-14 libclang-rt-14-dev llvm-14
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd=sudo
# The Windows product is a 32-bit program: its tests run under Wine's 32-bit support and reach
# the Firebird server through the 32-bit Linux client.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo_cmd dpkg --add-architecture i386
  missing+=(wine32:i386)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "Set-up complete."
