#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang's libFuzzer with the address and
# undefined-behaviour sanitizers) and runs each one for the given seconds (default 600), one
# after another, each growing its corpus in build/fuzz/runs/corpus/<target> from run to run.
# With target names after the seconds, only those. Each target prints its executions and the
# edges and features it covered; an input that crashes or breaks a check is kept in
# build/fuzz/runs/crashes/<target>/ and the script fails.
#
# --coverage (first argument) then replays every corpus in a coverage build
# (build/fuzz-coverage) and prints the line coverage of the sources each target parses with.
# Usage: scripts/fuzz.sh [--coverage] [seconds] [target...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
coverage=0
if [ "${1:-}" = --coverage ]; then
  coverage=1
  shift
fi
seconds=${1:-600}
shift || true
# The sources each target exists for.
declare -A sources=(
  [Profile]="platform/Profile.cpp platform/Win1252.cpp"
  [Config]="sources/Vanteo.Controllers.Config.cpp sources/Vanteo.Utils.Crypt.cpp platform/Profile.cpp"
  [VersionResource]="platform/VersionResource.cpp platform/posix/VersionResource.cpp sources/Vanteo.Utils.VersionInfo.cpp"
  [VersionText]="sources/Vanteo.Utils.VersionInfo.cpp"
  [LogWriter]="sources/Logger.cpp platform/Win1252.cpp"
  [ServiceSeed]="platform/ServiceControlStandIn.cpp sources/Vanteo.Utils.ServiceManager.cpp sources/Vanteo.Entities.Service.cpp"
  [Json]="sources/Vanteo.Json.JsonContracts.cpp sources/Vanteo.Json.Download.cpp sources/Vanteo.Json.Empresa.cpp"
)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  read -r -a targets <<<"$(sed -n 's/^set(VANTEO_FUZZ_NAMES \(.*\))$/\1/p' tests/fuzz/CMakeLists.txt)"
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
work=build/fuzz/runs
status=0
for target in "${targets[@]}"; do
  bash tests/fuzz/run.sh "build/fuzz/tests/fuzz/${target}Fuzz" "$target" "$seconds" "$work" || status=1
done

if [ $coverage -eq 1 ]; then
  build=build/fuzz-coverage
  cmake --preset fuzz -B "$build" -DCMAKE_C_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" >/dev/null
  cmake --build "$build" -j "$(nproc)" --target fuzz_targets
  for target in "${targets[@]}"; do
    binary="$build/tests/fuzz/${target}Fuzz"
    rm -f "$build/$target".profraw
    # -runs=0 runs every input of the corpora once.
    LLVM_PROFILE_FILE="$build/$target.profraw" TMPDIR=/dev/shm "$binary" -runs=0 "$work/corpus/$target" \
      "tests/fuzz/corpus/$target" >/dev/null 2>&1 || status=1
    llvm-profdata-14 merge -sparse "$build/$target.profraw" -o "$build/$target.profdata"
    echo "=== $target: line coverage"
    # shellcheck disable=SC2086
    llvm-cov-14 report "$binary" -instr-profile="$build/$target.profdata" ${sources[$target]} |
      awk 'NR > 2 && NF >= 10 { printf "  %-48s lines %6s of %5s, functions %s\n", $1, $10, $8, $7 }'
  done
fi
exit $status
