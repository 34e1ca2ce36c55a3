#!/usr/bin/env bash
# Runs one fuzz target for a bounded time from its seed corpus (tests/fuzz/corpus/<name>) and
# the corpus it grew in earlier runs (<work>/corpus/<name>), with its dictionary when it has
# one. An input that crashes or breaks a check is kept in <work>/crashes/<name>/ and the run
# fails. Prints the run's figures last: executions, and the edges and features covered.
# Usage: run.sh <target binary> <name> <seconds> <work folder> [more libFuzzer options]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
binary=$1 name=$2 seconds=$3 work=$4
shift 4
mkdir -p "$work/corpus/$name" "$work/crashes/$name"
# One input taking 30 s is a hang; less would mistake a machine busy with other work for one.
options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
  -artifact_prefix="$work/crashes/$name/")
[ -f "$here/$name.dict" ] && options+=(-dict="$here/$name.dict")
log="$work/$name.log"
# The targets write the files they have read; in memory they need not reach a disk.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
status=0
"$binary" "${options[@]}" "$@" "$work/corpus/$name" "$here/corpus/$name" >"$log" 2>&1 || status=$?
# (A run that fails while reading its seeds prints no coverage line.)
executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1) || true
coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1) || true
echo "$name: ${executions:-?} executions in ${seconds} s, ${coverage:-no coverage line}, corpus $(ls "$work/corpus/$name" | wc -l) files"
if [ $status -ne 0 ]; then
  echo "$name: FAILED (exit $status); inputs kept in $work/crashes/$name/; the end of its log:"
  tail -60 "$log"
fi
exit $status
