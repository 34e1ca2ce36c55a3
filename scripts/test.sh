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
    machine=$(pe_machine "$release_build/$program.exe") || machine=
    if [ "$machine" = 014c ]; then
      echo "ok: $release_build/$program.exe is an i386 PE file"
    else
      echo "FAIL: $release_build/$program.exe is not an i386 PE file (machine: ${machine:-none})" >&2
      failures=$((failures + 1))
    fi
  done
  [ $failures -eq 0 ]
}
# The product build is made once, by the release test (the windows-product preset, from a
# committed copy of this checkout, with the release's version and keys), and the product's own
# checks run on its programs. A machine that cannot run 32-bit code (Wine's 32-bit side) runs
# them on the same sources built 64-bit, which the release test makes for its own checks there.
release_build=build/release-check/windows-release-check
product=$release_build
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  product=$release_build-x86_64
fi
product_built() {
  local program
  [ "$product" = "$release_build" ] ||
    echo "This machine cannot run 32-bit programs: the product's checks run on a 64-bit product build"
  for program in "$release_build/Watchwell.exe" "$release_build/Renewguard.exe" "$product/Watchwell.exe" \
    "$product/Renewguard.exe"; do
    [ -f "$program" ] || { echo "FAIL: the release test made no $program" >&2; return 1; }
  done
}
standins=build/windows/tools/SuiteServiceStandIn
renewguard_product() {
  bash tests/e2e/renewguard/product.sh scripts/wine-run.sh "$product/Renewguard.exe" "$product/Watchwell.exe" \
    "$standins/SuiteServiceStandIn.exe" "$standins/SuiteServiceStandInV2.exe" "$standins/SuiteServiceStandInV3.exe" \
    build/windows/tools/scmprobe/scmprobe.exe build/product-check/renewguard
}
watchwell_product() {
  bash tests/e2e/monitor/product.sh scripts/wine-run.sh "$product/Watchwell.exe" \
    build/posix/tools/WebServicesStandIn/WebServicesStandIn build/product-check/watchwell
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
# The release command with certificates made for the test: signed, verified, summed; its refusals.
# Its --check builds the release's commit again in another folder without any cache, and the
# programs must be the same bytes: the build's reproducibility is checked there.
# (The programs a previous run left there go first: the checks below must see this run's.)
rm -f "$release_build"/{Watchwell,Renewguard}.exe "$product"/{Watchwell,Renewguard}.exe
stage "release: scripts/release.sh" tests/release/release.sh build/release-check/work "$release_build"
# The product build (no test switches or points) that the release test made: its own checks.
if stage "product: built by the release test" product_built; then
  stage "product: i386 PE files" product_width
  stage "product: import tables" bash tests/release/imports.sh "$release_build/Watchwell.exe" "$release_build/Renewguard.exe"
  stage "product: Renewguard" renewguard_product
  stage "product: Watchwell" watchwell_product
fi
# Every parser of outside input under its fuzz target for a short, bounded time
# (scripts/fuzz.sh runs them longer).
stage "fuzz: a short run of every target" fuzz
# The threaded parts once more under the thread sanitizer.
stage "posix-tsan: the threaded tests" tsan
finish
