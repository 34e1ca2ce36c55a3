#!/usr/bin/env bash
# Usage: tests/release/reproducible.sh <reference build folder> <work folder>
# The product programs are the same bytes whoever builds them, wherever and whenever: the
# checkout is copied (without its builds) into a folder with blanks and accents in its name,
# built there as a packager would, without a compiler cache, and Watchwell.exe, Renewguard.exe and
# ScramblePassword.exe are compared byte for byte with those of the reference build
# (build/windows-product).
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
reference=$(cd "${1:?the reference build folder}" && pwd)
work=${2:?a work folder}
mkdir -p "$work" && work=$(cd "$work" && pwd) || exit 1
copy="$work/segunda cópia da árvore"

# The settings compiled into the programs are taken as the reference was configured with them.
settings=()
while IFS= read -r line; do
  settings+=("-D${line%%:*}=${line#*=}")
done < <(grep -E '^VANTEO_(SCRAMBLE_[A-Z_]+|[A-Z]+_URL_[A-Z]+|WEB_STANDIN_PORT|VERSION):' "$reference/CMakeCache.txt")

rm -rf "$work"
mkdir -p "$copy"
tar -C "$root" --exclude=./build --exclude=./.git --exclude=./.wineprefix -cf - . | tar -C "$copy" -xf - || exit 1
(
  cd "$copy" || exit 1
  unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
  timeout 600 cmake --preset windows-product "${settings[@]}" >/dev/null &&
    timeout 3600 cmake --build --preset windows-product -j "$(nproc)" --target Watchwell Renewguard ScramblePassword >"$work/build.log" 2>&1
) || {
  tail -30 "$work/build.log" >&2
  echo "FAIL: the second product build failed" >&2
  exit 1
}

failures=0
for program in Watchwell Renewguard tools/ScramblePassword/ScramblePassword; do
  a="$reference/$program.exe" b="$copy/build/windows-product/$program.exe"
  if cmp -s "$a" "$b"; then
    echo "ok: $program.exe is the same in both builds ($(sha256sum <"$a" | cut -d' ' -f1))"
  else
    echo "FAIL: $program.exe differs between $a and $b ($(cmp -l "$a" "$b" | wc -l) bytes); first differences:" >&2
    cmp -l "$a" "$b" | head -10 >&2
    headers() { (cd "$(dirname "$1")" && objdump -x "$(basename "$1")" 2>&1); }
    diff <(headers "$a") <(headers "$b") | head -20 >&2
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] || exit 1
rm -rf "$work"
