#!/usr/bin/env bash
# Runs each program with /SHOWCONFIG from a folder of its own: the configuration beside it
# is shown with its secrets masked and nothing is written; an unreadable configuration
# gives an error and a non-zero exit code.
set -euo pipefail
# The runner (empty for a native program) is one word even when its path holds blanks.
runner=()
if [ -n "$1" ]; then runner=("$1"); fi
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for program in "$@"; do
  name=$(basename "$program")
  dir="$work/${name%.exe}/app"
  mkdir -p "$dir" "$work/windows" "$work/pos/config"
  cp "$program" "$dir/"
  # The point-of-sale installation (the POSIX build finds the Windows folder in $WINDIR).
  printf '[Instalacao]\r\nDiretorio=%s/pos\r\n' "$work" >"$work/windows/TKWin.ini"
  printf '[BDados]\r\nA=srv:/d/a.fdb\r\nB=/d/b.fdb\r\n[BDadosConfig]\r\nBDadosPadrao=B\r\n' \
    >"$work/pos/config/TKWin.ini"
  printf '[GENERAL]\r\nEnvironment=0\r\n[PROXY]\r\nActive=1\r\nHost=proxy.local\r\nPassword=A1B2C3\r\n[TIMERS]\r\nUPLOAD_DATA=0x1D4C0\r\n[LOG]\r\nLevelling=258\r\nCustomLevels=260\r\n' \
    >"$dir/Vanteo.ini"
  before=$(cd "$work" && find . | sort)

  output=$(WINDIR="$work/windows" "${runner[@]}" "$dir/$(basename "$program")" /SHOWCONFIG) || fail "$name: exit code $?"
  for expected in "Environment: Debug (0)" "Vanteo.ini" "Proxy: active" "Host: proxy.local" \
    "Password: ********" "UPLOAD_DATA = 120000" "INSTALL_PROGRAM = 1800000" "Levelling: Custom (2)" \
    "CustomLevels: 4 (Error)"; do
    grep -qF -- "$expected" <<<"$output" || fail "$name: '$expected' missing in:"$'\n'"$output"
  done
  if [ ${#runner[@]} -eq 0 ]; then
    grep -qF "1. LOCALHOST:/d/b.fdb  (default)" <<<"$output" || fail "$name: default database not first"
    grep -qF "2. srv:/d/a.fdb" <<<"$output" || fail "$name: second database missing"
  fi
  grep -qF "quietfer" <<<"$output" && fail "$name: a password is shown"
  after=$(cd "$work" && find . | sort)
  [ "$before" = "$after" ] || fail "$name: files were written"

  rm "$dir/Vanteo.ini"
  mkdir "$dir/Vanteo.ini"
  if output=$(WINDIR="$work/windows" "${runner[@]}" "$dir/$(basename "$program")" /SHOWCONFIG); then
    fail "$name: an unreadable configuration ended with exit code 0"
  fi
  grep -qF "Configuration could not be loaded: EInOutError: Unable to read" <<<"$output" ||
    fail "$name: no clear error in: $output"
  echo "$name: ok"
done
