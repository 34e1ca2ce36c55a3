#!/usr/bin/env bash
# Usage: tests/e2e/demo/check.sh <output file>
# Runs the README's main command, `scripts/demo.sh --once`, and checks its summary: two reports
# of the demo installation's five active companies (the head office once, though both
# databases hold it), the city that changed between the runs, the versions read from the
# programs, and the dashboard's call for attention to the two programs the catalogue offers
# newer and to the IBPT table that expires soon. The output is kept in the file named.
set -u
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
out=${1:?an output file, please}

if ! "$root/scripts/demo.sh" --once >"$out" 2>&1; then
  cat "$out" >&2
  echo "FAIL: scripts/demo.sh --once failed" >&2
  exit 1
fi
expected=(
  "The monitoring service received 2 reports:"
  "  Auto Posto Caminho Real Ltda "
  "  Conveniência Caminho Real Três Corações "
  "Steerwell 9.0.3, Fetchwell 9.0.3, Datawell 9.0.3, Watchwell 9.0.3, Renewell 9.0.3, Renewguard 9.0.3; TKSOA 5.2.1.0, NFe layout 4.00"
  "  Posto Caminho Real Pouso Alegre: city Pouso Alegre -> Poços de Caldas"
  "  Datawell 9.0.3 (9.0.5.0 available)"
  "  Watchwell 9.0.3 (9.0.4.0 available)"
  "  IBPT table expires within 30 days at"
  "Dashboard: http://127.0.0.1:"
)
for line in "${expected[@]}"; do
  grep -qF -- "$line" "$out" || {
    cat "$out" >&2
    echo "FAIL: the demo's summary lacks '$line'" >&2
    exit 1
  }
done
[ "$(grep -c ' 5 companies, head office 45.723.174/0001-10' "$out")" -eq 2 ] || {
  cat "$out" >&2
  echo "FAIL: the two reports do not each hold the five active companies of one head office" >&2
  exit 1
}
! grep -qF "Lorena" "$out" || {
  echo "FAIL: an inactive company was reported" >&2
  exit 1
}
echo "demo: ok"
