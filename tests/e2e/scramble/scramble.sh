#!/usr/bin/env bash
# ScramblePassword as an administrator uses it, the password on standard input: the text it
# writes is the password scrambled with the build's keys (worked out on its own from the
# scrambler's definition, tests/support/scrambled.py), whatever the input's encoding and line
# breaks; a password the programs would not read back as it was given is refused, nothing written.
# Usage: scramble.sh <runner or ""> <ScramblePassword> <start key> <multiplier> <addend>
set -uo pipefail
runner=()
if [ -n "$1" ]; then runner=("$1"); fi
program=$2 start=$3 multiplier=$4 addend=$5
failures=0
err=$(mktemp)
trap 'rm -f "$err"' EXIT
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scrambled() { python3 "$here/../../support/scrambled.py" "$1" "$start" "$multiplier" "$addend"; }
long=$(printf 'a%.0s' $(seq 1023))

# Input bytes (printf format), the password they give ("" when refused), the refusal's text.
cases=(
  'senha123\n' 'senha123' ''
  'p@ss wörd\r\n' 'p@ss wörd' ''
  'ção' 'ção' ''
  '\xe7\xe3o\n' 'ção' ''
  '\xef\xbb\xbfção\r\n' 'ção' ''
  "${long}\\n" "$long" ''
  "${long}b\\n" '' '1024 characters: at most 1023'
  'ab\xe2\x82\xac\n' '' 'U+20AC, above 255'
  'ab\x80\n' '' 'U+20AC, above 255'
  '\n' '' 'no password on standard input'
  '' '' 'no password on standard input'
)
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  input=${cases[i]} password=${cases[i + 1]} refusal=${cases[i + 2]}
  # shellcheck disable=SC2059
  out=$(printf "$input" | timeout 120 "${runner[@]}" "$program" 2>"$err" | tr -d '\r')
  code=$?
  label="input '${input:0:24}'"
  if [ -z "$refusal" ]; then
    expected=$(scrambled "$password")
    [ $code -eq 0 ] && [ "$out" = "$expected" ] && echo "ok: $label gives ${expected:0:24}" ||
      fail "$label: exit $code, '$out' instead of '${expected:0:24}'; $(cat "$err")"
  else
    [ $code -eq 1 ] && [ -z "$out" ] && grep -qF -- "$refusal" "$err" && echo "ok: $label refused" ||
      fail "$label: exit $code, output '${out:0:24}', error '$(cat "$err")' (expected a refusal: $refusal)"
  fi
done
# Typed at a terminal (a console under Wine): asked for, not shown, scrambled the same.
typed=$(python3 "$here/../../support/typed.py" "Password:" "secret" "${runner[@]}" "$program")
code=$?
if [ $code -eq 0 ] && grep -qF "$(scrambled secret)" <<<"$typed" && ! grep -qF secret <<<"$typed"; then
  echo "ok: a password typed at a terminal is asked for, not shown, and scrambled"
else
  fail "a password typed at a terminal: exit $code, the terminal showed '$typed'"
fi
# Never from the command line, where other users can read it.
timeout 120 "${runner[@]}" "$program" secret </dev/null >/dev/null 2>&1
code=$?
[ $code -eq 2 ] && echo "ok: a password on the command line is refused (exit 2)" || fail "a command-line argument: exit $code"

[ $failures -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all checks passed"
