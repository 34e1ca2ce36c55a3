#!/usr/bin/env bash
# Damaged ini files under the real program: Vanteo.ini and the point-of-sale TKWin.ini cut
# short, binary garbage, UTF-16, ten megabytes large, and (where the platform has such locks)
# held by another program without sharing. /SHOWCONFIG says what is wrong with the file, and
# a service run (/RUNONCE: the service's set-up and one task run) goes on with the
# documented defaults, names an unreadable file in its log and never crashes.
# Usage: ini.sh "<runner, empty for a native program>" <Renewguard> <filehold>
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../services/common.sh"
runner=()
if [ -n "$1" ]; then runner=("$1"); fi
program=$2 filehold=$3
work=$(mktemp -d)
holder=
cleanup() {
  rm -f "$work/released"
  [ -n "$holder" ] && { kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null; }
  rm -rf "$work"
}
trap cleanup EXIT
native() { if [ ${#runner[@]} -eq 0 ]; then echo "$1"; else echo "Z:${1//\//\\}"; fi; }
name=$(basename "$program")
exe="${name%.exe}"

# The installation: the suite in app/, the point-of-sale product in pos/ (found through the
# Windows folder's TKWin.ini; only the POSIX build can be pointed at another Windows folder).
suite_ini=$'[GENERAL]\r\nEnvironment=0\r\n[TIMERS]\r\nINSTALL_PROGRAM=120000\r\n'
pos_ini=$'[BDados]\r\nA=srv:/d/a.fdb\r\n[BDadosConfig]\r\nBDadosPadrao=A\r\n'
mkdir -p "$work/windows" "$work/pos/config"
printf '[Instalacao]\r\nDiretorio=%s/pos\r\n' "$work" >"$work/windows/TKWin.ini"
export WINDIR="$work/windows"

utf16() { printf '\xff\xfe'; printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; }
# Ten megabytes of well-formed lines: only the size is wrong.
huge() { printf '%s' "$1"; yes 'Comentario=uma linha de um arquivo que cresceu sem parar' | head -c 10485760; }

# One case: the damaged file in place of a sound one, then /SHOWCONFIG and /RUNONCE.
# Usage: check_case <label> <file: suite|pos> <writer command> <showconfig exit> <expected
#        text in /SHOWCONFIG> <expected log text, or empty>
check_case() {
  local label=$1 which=$2 writer=$3 show_code=$4 show_text=$5 log_text=$6
  local root="$work/$label"
  rm -rf "$root"
  mkdir -p "$root/bin"
  cp "$program" "$root/bin/"
  printf '%s' "$suite_ini" >"$root/bin/Vanteo.ini"
  printf '%s' "$pos_ini" >"$work/pos/config/TKWin.ini"
  local file="$root/bin/Vanteo.ini"
  [ "$which" = pos ] && file="$work/pos/config/TKWin.ini"
  $writer "$file"

  local output code
  output=$("${runner[@]}" "$root/bin/$name" /SHOWCONFIG 2>&1 | tr -d '\r')
  code=${PIPESTATUS[0]}
  if [ "$code" -eq "$show_code" ] && grep -qF -- "$show_text" <<<"$output"; then
    pass "$label: /SHOWCONFIG exits with $code and says '$show_text'"
  else
    fail "$label: /SHOWCONFIG exit $code, expected $show_code and '$show_text' in:"$'\n'"$output"
  fi

  timeout 120 "${runner[@]}" "$root/bin/$name" /RUNONCE >"$root/out.txt" 2>&1
  code=$?
  # Nothing is staged: the run has done its job, and that is exit code 0.
  [ $code -eq 0 ] && pass "$label: /RUNONCE ends normally" || fail "$label: /RUNONCE exit $code: $(cat "$root/out.txt")"
  if [ -n "$log_text" ]; then
    entries "$root" "$exe" | grep -qF -- "$log_text" && pass "$label: the log names the file" ||
      fail "$label: no '$log_text' in the log:"$'\n'"$(entries "$root" "$exe")"
  fi
  entries "$root" "$exe" | grep -qF "EXECUÇÃO CONCLUÍDA COM SUCESSO" && pass "$label: the task ran" ||
    fail "$label: no task run in the log"
}

cut_short() { printf '[GENE' >"$1"; }
garbage() { head -c 65536 "$program" >"$1"; }
as_utf16() { utf16 "$(cat "$1")" >"$1.new" && mv "$1.new" "$1"; }
# (yes ends on a broken pipe, which is no failure here)
ten_megabytes() { huge "$(cat "$1")" >"$1.new"; mv "$1.new" "$1"; }
unreadable="não pôde ser lido; serão usados os valores padrão do que ele contém"

none_of_suite="(holds none of [GENERAL], [PROXY], [TIMERS], [LOG], [DATABASE], [UPDATE]: nothing is read from it)"
check_case "suite cut short" suite cut_short 0 "$none_of_suite" ""
check_case "suite garbage" suite garbage 0 "$none_of_suite" ""
check_case "suite UTF-16" suite as_utf16 0 "INSTALL_PROGRAM = 120000" ""
check_case "suite 10 MB" suite ten_megabytes 1 "Vanteo.ini: larger than 1048576 bytes" "$unreadable"

if [ ${#runner[@]} -eq 0 ]; then
  none_of_pos="(holds none of [BDados], [BDadosConfig]: nothing is read from it)"
  pos_cut_short() { printf '[BDad' >"$1"; }
  check_case "pos cut short" pos pos_cut_short 0 "$none_of_pos" ""
  check_case "pos garbage" pos garbage 0 "$none_of_pos" ""
  check_case "pos UTF-16" pos as_utf16 0 "1. srv:/d/a.fdb  (default)" ""
  check_case "pos 10 MB" pos ten_megabytes 1 "TKWin.ini: larger than 1048576 bytes" "$unreadable"
fi

# Held by another program without sharing: Windows keeps everybody else out. POSIX has no
# such locks (an advisory lock keeps no reader out).
hold_exclusively() {
  "${runner[@]}" "$filehold" exclusive "$(native "$1")" "$(native "$work/released")" >/dev/null 2>&1 &
  holder=$!
  for _ in $(seq 300); do [ -e "$work/released" ] && return 0; sleep 0.1; done
  fail "the file was not held"
}
if [ ${#runner[@]} -ne 0 ]; then
  check_case "suite held by another program" suite hold_exclusively 1 "Configuration could not be loaded: EInOutError: Unable to read" \
    "$unreadable"
  rm -f "$work/released"
  wait "$holder"
  holder=
fi

[ $failures -eq 0 ] && echo "all passed" || echo "$failures failed"
exit $((failures > 0))
