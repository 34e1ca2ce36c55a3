#!/usr/bin/env bash
# Usage: registry.sh <wine-run.sh> <registry_e2e.exe> <SuiteServiceStandIn.exe> <scmprobe.exe> <work folder>
# Puts the stand-in service in a folder whose name has a blank, as Renewell.exe (left for
# the test to install) and as Datawell.exe (registered here with a quoted path and an
# argument), runs the test program and removes both services whatever happened.
set -u
wine=$1 e2e=$2 standin=$3 probe=$4 work=$5
services=(RenewellService DatawellService)

remove_services() {
  for service in "${services[@]}"; do
    timeout 90 "$wine" "$probe" remove "$service" >/dev/null 2>&1 || echo "could not remove $service" >&2
  done
}
trap remove_services EXIT
# Left behind by a run that was killed.
remove_services

native() { local path=${1//\//\\}; echo "Z:$path"; }
rm -rf "$work"
bin="$work/Vanteo Suite/bin"
mkdir -p "$bin"
cp "$standin" "$bin/Renewell.exe"
cp "$standin" "$bin/Datawell.exe"
if ! timeout 90 "$wine" sc create DatawellService binPath= "\"$(native "$bin")\\Datawell.exe\" /service" >/dev/null; then
  echo "FAIL: could not register DatawellService" >&2
  exit 1
fi
timeout 500 "$wine" "$e2e" "$(native "$bin")"
