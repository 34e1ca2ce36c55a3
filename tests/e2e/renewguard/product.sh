#!/usr/bin/env bash
# Usage: product.sh <wine-run.sh> <product Renewguard.exe> <unsigned stand-in v2> <work folder>
# The product build (VANTEO_TEST_BUILD off) does not let Vanteo.ini switch off the signature
# check: with [UPDATE] AllowUnsigned=1 an unsigned staged Renewell is still not installed, with
# a Warning that the setting is ignored, and /SHOWCONFIG says so. This Renewguard is itself
# unsigned: the Error names its own signature, and the file stays staged (not its fault).
set -u
wine=$1 renewguard=$2 unsigned=$3 work=$4
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

rm -rf "$work"
bin="$work/Vanteo/bin"
staging="$work/Vanteo/downloads/bin"
mkdir -p "$bin" "$staging"
cp "$renewguard" "$bin/Renewguard.exe"
printf '[UPDATE]\r\nAllowUnsigned=1\r\n' >"$bin/Vanteo.ini"
cp "$unsigned" "$staging/Renewell.exe"
touch -d '1 minute ago' "$staging/Renewell.exe"
log() { cat "$work"/Vanteo/logs/Renewguard/Renewguard-*.log 2>/dev/null | iconv -f WINDOWS-1252 -t UTF-8; }

check "/SHOWCONFIG says the setting is ignored" \
  grep -q 'AllowUnsigned ignored by this build' <(timeout 120 "$wine" "$bin/Renewguard.exe" /SHOWCONFIG 2>&1)
timeout 120 "$wine" "$bin/Renewguard.exe" /RUNONCE
check "the run ends with the error banner" test $? -eq 1
check "a Warning says AllowUnsigned is ignored" grep -q '^(!) .*\[UPDATE\] AllowUnsigned é ignorado' <(log)
check "the Error names Renewguard's own signature" grep -q 'A assinatura digital do próprio Renewguard .* não pôde ser verificada' <(log)
check "the file stays staged" test -e "$staging/Renewell.exe" -a ! -e "$staging/Renewell.exe.recusado"
check "nothing was installed" test ! -e "$bin/Renewell.exe"

if [ $failures -ne 0 ]; then
  log | tail -30 >&2
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
