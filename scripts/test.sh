#!/usr/bin/env bash
# Sets up, configures and builds both builds and runs every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
scripts/build.sh
jobs=$(nproc)
status=0
# The database tests meet the distribution's Firebird server on loopback.
scripts/firebird.sh start
trap 'scripts/firebird.sh stop' EXIT
for preset in posix windows; do
  echo "=== $preset: tests"
  # The Windows tests share one Wine service manager: one at a time.
  if [ "$preset" = windows ]; then parallel=1; else parallel=$jobs; fi
  ctest --preset "$preset" -j "$parallel" || status=1
done
# The README's main command, end to end.
echo "=== demo: scripts/demo.sh --once"
tests/e2e/demo/check.sh build/demo-check.out || status=1
# The product build (no test switches or points): its programs, and its own check.
echo "=== windows-product: configure, build the programs and check them"
cmake --preset windows-product >/dev/null
cmake --build --preset windows-product -j "$jobs" --target Watchwell Renewguard ScramblePassword
# The product is 32-bit: both programs are i386 PE files (machine 0x14c after the "PE\0\0" that
# the header at offset 0x3c points to).
pe_machine() {
  local at
  at=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ') || return 1
  [ "$(head -c2 "$1")" = MZ ] && [ "$(od -An -tx1 -j"$at" -N4 "$1" | tr -d ' ')" = 50450000 ] &&
    od -An -tx2 -j$((at + 4)) -N2 "$1" | tr -d ' '
}
for program in Watchwell Renewguard; do
  machine=$(pe_machine "build/windows-product/$program.exe") || machine=
  if [ "$machine" = 014c ]; then
    echo "ok: build/windows-product/$program.exe is an i386 PE file"
  else
    echo "FAIL: build/windows-product/$program.exe is not an i386 PE file (machine: ${machine:-none})" >&2
    status=1
  fi
done
# The product is 32-bit. A machine that cannot run 32-bit code (Wine's 32-bit side) checks the
# same sources built 64-bit, in a folder of their own.
product=build/windows-product
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "This machine cannot run 32-bit programs: the product's checks run on a 64-bit product build"
  product=build/windows-product-x86_64
  cmake --preset windows-product -B "$product" -DVANTEO_WINDOWS_ARCH=x86_64 >/dev/null
  cmake --build "$product" -j "$jobs" --target Watchwell Renewguard
fi
standins=build/windows/tools/SuiteServiceStandIn
bash tests/e2e/renewguard/product.sh scripts/wine-run.sh "$product/Renewguard.exe" "$product/Watchwell.exe" \
  "$standins/SuiteServiceStandIn.exe" "$standins/SuiteServiceStandInV2.exe" "$standins/SuiteServiceStandInV3.exe" \
  build/windows/tools/scmprobe/scmprobe.exe "$product/check" || status=1
bash tests/e2e/monitor/product.sh scripts/wine-run.sh "$product/Watchwell.exe" \
  build/posix/tools/WebServicesStandIn/WebServicesStandIn "$product/check-monitor" || status=1
# The product programs again, built from a copy of the checkout in another folder: the same bytes.
echo "=== windows-product: a second build in another folder, compared byte for byte"
tests/release/reproducible.sh build/windows-product build/reproducible || status=1
# The release command with certificates made for the test: signed, verified, summed; its refusals.
echo "=== release: scripts/release.sh with test certificates"
tests/release/release.sh build/release-check/work || status=1
# Every parser of outside input under its fuzz target for a short, bounded time
# (scripts/fuzz.sh runs them longer).
echo "=== fuzz: configure, build and a short run of every target"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs" || status=1
# The threaded parts once more under the thread sanitizer.
echo "=== posix-tsan: configure, build and the threaded tests"
cmake --preset posix-tsan >/dev/null
cmake --build --preset posix-tsan -j "$jobs"
ctest --preset posix-tsan -j "$jobs" -R 'TaskTest|TaskThreadTest|ServiceFrameworkTest|ServiceModuleTest|LoggerTest|e2e_services_posix' ||
  status=1
exit $status
