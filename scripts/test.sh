#!/usr/bin/env bash
# Sets up, configures and builds both builds and runs every test. Each stage's seconds and result
# go in a table at the end; the exit code is 1 when any stage failed. A failed stage does not stop
# the ones after it, so that one failure does not hide another (a failed set-up or build does).
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc)
started=$SECONDS
names=() seconds=() results=()
status=0
stage() { # name command...
  local name=$1 begun=$SECONDS result=ok
  shift
  echo "=== $name"
  "$@" || { result=FAILED; status=1; }
  names+=("$name") seconds+=($((SECONDS - begun))) results+=("$result")
  [ "$result" = ok ]
}
table() {
  local i failed=0
  echo
  printf '%-36s %8s  %s\n' stage seconds result
  for i in "${!names[@]}"; do
    printf '%-36s %8d  %s\n' "${names[$i]}" "${seconds[$i]}" "${results[$i]}"
    [ "${results[$i]}" = ok ] || failed=$((failed + 1))
  done
  echo "total: ${#names[@]} stages, $failed failed, $((SECONDS - started)) s"
}
finish() {
  table
  exit $status
}

# The product is 32-bit: a program is an i386 PE file (machine 0x14c after the "PE\0\0" that the
# header at offset 0x3c points to).
pe_machine() {
  local at
  at=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ') || return 1
  [ "$(head -c2 "$1")" = MZ ] && [ "$(od -An -tx1 -j"$at" -N4 "$1" | tr -d ' ')" = 50450000 ] &&
    od -An -tx2 -j$((at + 4)) -N2 "$1" | tr -d ' '
}
product_width() {
  local program machine failures=0
  for program in Watchwell Renewguard; do
    machine=$(pe_machine "build/windows-product/$program.exe") || machine=
    if [ "$machine" = 014c ]; then
      echo "ok: build/windows-product/$program.exe is an i386 PE file"
    else
      echo "FAIL: build/windows-product/$program.exe is not an i386 PE file (machine: ${machine:-none})" >&2
      failures=$((failures + 1))
    fi
  done
  [ $failures -eq 0 ]
}
product_build() {
  cmake --preset windows-product >/dev/null &&
    cmake --build --preset windows-product -j "$jobs" --target Watchwell Renewguard ScramblePassword
}
# The product is 32-bit. A machine that cannot run 32-bit code (Wine's 32-bit side) checks the
# same sources built 64-bit, in a folder of their own.
product=build/windows-product
product_checked_build() {
  if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "This machine cannot run 32-bit programs: the product's checks run on a 64-bit product build"
    product=build/windows-product-x86_64
    cmake --preset windows-product -B "$product" -DVANTEO_WINDOWS_ARCH=x86_64 >/dev/null &&
      cmake --build "$product" -j "$jobs" --target Watchwell Renewguard
  fi
}
standins=build/windows/tools/SuiteServiceStandIn
renewguard_product() {
  bash tests/e2e/renewguard/product.sh scripts/wine-run.sh "$product/Renewguard.exe" "$product/Watchwell.exe" \
    "$standins/SuiteServiceStandIn.exe" "$standins/SuiteServiceStandInV2.exe" "$standins/SuiteServiceStandInV3.exe" \
    build/windows/tools/scmprobe/scmprobe.exe "$product/check"
}
watchwell_product() {
  bash tests/e2e/monitor/product.sh scripts/wine-run.sh "$product/Watchwell.exe" \
    build/posix/tools/WebServicesStandIn/WebServicesStandIn "$product/check-monitor"
}
fuzz() {
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs" && ctest --preset fuzz -j "$jobs"
}
# Only what the threaded tests run is built with the thread sanitizer.
tsan() {
  cmake --preset posix-tsan >/dev/null &&
    cmake --build --preset posix-tsan -j "$jobs" --target vanteo_tests Watchwell Renewguard &&
    ctest --preset posix-tsan -j "$jobs" -R 'TaskTest|TaskThreadTest|ServiceFrameworkTest|ServiceModuleTest|LoggerTest|e2e_services_posix'
}

stage "set-up" scripts/setup.sh || finish
stage "build: posix and windows" scripts/build.sh || finish
# The database tests meet the distribution's Firebird server on loopback.
scripts/firebird.sh start || { status=1; finish; }
trap 'scripts/firebird.sh stop' EXIT
stage "tests: posix" ctest --preset posix -j "$jobs"
# The Windows tests share one Wine service manager: one at a time.
stage "tests: windows" ctest --preset windows -j 1
# The README's main command, end to end.
stage "demo: scripts/demo.sh --once" tests/e2e/demo/check.sh build/demo-check.out
# The product build (no test switches or points): its programs, and its own checks.
if stage "product: build" product_build; then
  stage "product: i386 PE files" product_width
  stage "product: import tables" bash tests/release/imports.sh build/windows-product/Watchwell.exe build/windows-product/Renewguard.exe
  if stage "product: 64-bit where 32-bit cannot run" product_checked_build; then
    stage "product: Renewguard" renewguard_product
    stage "product: Watchwell" watchwell_product
  fi
fi
# The release command with certificates made for the test: signed, verified, summed; its refusals.
# Its --check builds the release's commit again in another folder without any cache, and the
# programs must be the same bytes: the build's reproducibility is checked there.
stage "release: scripts/release.sh" tests/release/release.sh build/release-check/work
# Every parser of outside input under its fuzz target for a short, bounded time
# (scripts/fuzz.sh runs them longer).
stage "fuzz: a short run of every target" fuzz
# The threaded parts once more under the thread sanitizer.
stage "posix-tsan: the threaded tests" tsan
finish
