#!/usr/bin/env bash
# Installs the Debian packages the project needs when any is missing. Safe to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build git clang-format
  googletest
  mingw-w64 wine wine64
  osslsigncode openssl
  firebird3.0-server firebird3.0-utils firebird-dev libfbclient2
  wine64-tools libwine-dev
  libbenchmark-dev
  nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev libsqlite3-dev sqlite3 tinyproxy-bin pkg-config
  chromium fonts-dejavu-core curl
  clang-14 libclang-rt-14-dev llvm-14
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "Set-up complete."
