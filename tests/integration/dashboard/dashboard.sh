#!/usr/bin/env bash
# Usage: dashboard.sh <WebServicesStandIn program> <fixtures folder> <work folder>
# The dashboard in the distribution's headless Chromium: the stand-in web services on a free
# loopback port take the stored fixture of reports through the real upload route (one
# installation up to date with two reports, one with outdated programs, one silent with IBPT
# tables expired and expiring, one whose name carries markup, one with two databases whose
# companies share an id and a catalogue with odd versions), then the browser loads the pages
# and the DOM it built is checked. Screenshots of the pages are left in the work
# folder as the test's artefacts.
set -u
standin=$1 fixtures=$2 work=$3

database="$work/standin.sqlite3"
. "$(dirname "${BASH_SOURCE[0]}")/../standin-support.sh"
browser=$(command -v chromium) || fail "chromium is not installed: run scripts/setup.sh"
rm -rf "$work" 2>/dev/null || true
mkdir -p "$work"

# Posts an envelope; prints the stored report's id.
post() {
  local answer
  answer=$(curl -sS --max-time 30 -H 'Content-Type: application/json' --data-binary @- \
    "$url/api/Monitoramento/Empresas") || fail "the upload of $1 failed"
  [[ "$answer" =~ \"report\":([0-9]+) ]] || fail "the upload of $1 was refused: $answer"
  echo "${BASH_REMATCH[1]}"
}

# A private profile, and the sandbox only where the user is not root (it refuses root).
browse() {
  # A profile of its own for every call: a browser's helpers can outlive it and still write
  # to the one before.
  local profile
  profile=$(mktemp -d "$work/chromium-profile.XXXXXX")
  local flags=(--headless --disable-gpu --no-first-run --disable-dev-shm-usage --hide-scrollbars
    "--user-data-dir=$profile")
  [ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
  XDG_CONFIG_HOME="$work/xdg" XDG_CACHE_HOME="$work/xdg" timeout 120 "$browser" "${flags[@]}" "$@" \
    2>>"$work/chromium.log"
}

start_standin --seed "$fixtures/catalogue.json"
# Twelve days after the day Rede Litoral read its data (its own date, not the test's).
soon=2025-03-22T00:00:00.000Z
post posto-sao-joao-1 <"$fixtures/posto-sao-joao-1.json" >/dev/null
latest_sao_joao=$(post posto-sao-joao-2 <"$fixtures/posto-sao-joao-2.json") || exit 1
post serra-azul <"$fixtures/serra-azul.json" >/dev/null
litoral=$(sed "s/@SOON@/$soon/" "$fixtures/rede-litoral.json" | post rede-litoral) || exit 1
post posto-marcado <"$fixtures/posto-marcado.json" >/dev/null
# The same report twice: nothing changed between them.
post rede-zeta <"$fixtures/rede-zeta.json" >/dev/null
post rede-zeta <"$fixtures/rede-zeta.json" >/dev/null
# Rede Litoral last reported two hours ago: four upload intervals of ten minutes and more.
sqlite3 "$database" "UPDATE reports SET received_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-2 hours') \
  WHERE id = $litoral" || fail "could not date the report back"

browse --dump-dom "$url/" >"$work/overview.html" || fail "chromium could not load $url/ (see $work/chromium.log)"
browse --window-size=1280,1800 "--screenshot=$work/dashboard-desktop.png" "$url/" >/dev/null
browse --window-size=390,2600 "--screenshot=$work/dashboard-phone.png" "$url/" >/dev/null
sao_joao_page="$url/installation?cnpj=11.222.333%2F0001-81"
browse --dump-dom "$sao_joao_page" >"$work/installation.html" || fail "chromium could not load $sao_joao_page"
browse --window-size=1280,1600 "--screenshot=$work/installation-desktop.png" "$sao_joao_page" >/dev/null

# The block of one installation, as the browser holds it.
block() { grep -F "data-cnpj=\"$1\"" "$work/overview.html"; }
tile() { echo "class=\"program $1\" data-program=\"$2\""; }

# installation | what its block shows | what it must not show
expectations=(
  "22.333.444/0001-05|data-flag=\"outdated\">3 programs outdated|data-flag=\"silent\""
  "22.333.444/0001-05|$(tile outdated watchwell)|$(tile outdated fetchwell)"
  "22.333.444/0001-05|$(tile outdated datawell)|data-flag=\"ibpt-"
  "22.333.444/0001-05|$(tile outdated renewguard)|$(tile outdated steerwell)"
  "22.333.444/0001-05|9.0.5.0 available|data-flag=\"ok\""
  "33.444.555/0001-10|data-flag=\"silent\">Silent for 2 hours|data-flag=\"outdated\""
  "33.444.555/0001-10|class=\"expired\">24.1.A · expired 2024-01-31|data-flag=\"ok\""
  "33.444.555/0001-10|class=\"expiring\">25.1.A · expires ${soon:0:10} (in 12 days)|class=\"program outdated"
  "33.444.555/0001-10|data-flag=\"ibpt-expired\"|$(tile outdated renewguard)"
  "11.222.333/0001-81|data-flag=\"ok\">Up to date|class=\"program outdated"
  "11.222.333/0001-81|Sertãozinho / SP|Ribeirão Preto"
  "11.222.333/0001-81|>Posto Estrada Nova<|class=\"expir"
  "44.555.666/0001-20|$(tile missing steerwell)|class=\"program outdated"
  "44.555.666/0001-20|Posto &lt;b&gt;Negrito&lt;/b&gt; &amp; \"Cia\" &lt;script&gt;|<b>"
  # The catalogue read as an installation reads it: a five-part version counts its first four,
  # a trailing dot adds no part, and a data package's version that is no number ends the
  # reading, so the Watchwell entry after it is never seen.
  "55.666.777/0001-30|data-flag=\"outdated\">2 programs outdated|$(tile outdated watchwell)"
  "55.666.777/0001-30|$(tile outdated renewell)|$(tile outdated datawell)"
  "55.666.777/0001-30|$(tile outdated fetchwell)|9.9.9.9"
  "55.666.777/0001-30|9.0.4.0 available|data-flag=\"ibpt-expired\""
  # IBPT against the installation's own date of the report: due that very day, not expired.
  "55.666.777/0001-30|class=\"expiring\">25.1.A · expires 2025-03-10 (today)|class=\"expired\""
)
for expectation in "${expectations[@]}"; do
  IFS='|' read -r cnpj shown absent <<<"$expectation"
  html=$(block "$cnpj") || fail "no block for the installation $cnpj"
  grep -qF -- "$shown" <<<"$html" || fail "$cnpj: '$shown' missing from its block: $html"
  ! grep -qF -- "$absent" <<<"$html" || fail "$cnpj: '$absent' shown in its block: $html"
done

# The installations that need attention come first, and the summary names them.
order=$(grep -o 'data-cnpj="[^"]*"' "$work/overview.html" | cut -d'"' -f2 | tr '\n' ' ')
case "$order" in
"33.444.555/0001-10 55.666.777/0001-30 22.333.444/0001-05 "*) ;;
*) fail "the installations that need attention are not first: $order" ;;
esac
grep -qF 'data-attention="3"' "$work/overview.html" || fail "the summary does not count three installations"
grep -qF 'Datawell 9.0.9 (9.0.10.0 available)' "$work/overview.html" || fail "the summary misses Datawell"
grep -qF '<meta http-equiv="refresh" content="60">' "$work/overview.html" || fail "the page does not refresh"
# Markup in a report stays text: no element came of it and no script of it ran.
grep -qF '<title>Installations — monitoring</title>' "$work/overview.html" || fail "the title changed"
! grep -qiE '<(b|script)[ >]' "$work/overview.html" || fail "markup from a report became elements"

# The installation's page: the change between its two reports, and the raw JSON one click away.
grep -qF 'Auto Posto Açaí Ltda (2): City Ribeirão Preto → Sertãozinho' "$work/installation.html" ||
  fail "the installation's history does not show the city that changed"
[ "$(grep -o 'data-report="' "$work/installation.html" | wc -l)" -eq 2 ] || fail "the history does not hold two reports"
grep -qF '<li>First report</li>' "$work/installation.html" || fail "the first report is not marked"
grep -qF "href=\"/report/$latest_sao_joao.json\"" "$work/installation.html" || fail "no link to the latest report"
curl -sS --max-time 30 "$url/report/$latest_sao_joao.json" >"$work/latest.json" || fail "the raw report did not load"
cmp -s "$work/latest.json" "$fixtures/posto-sao-joao-2.json" || fail "the raw report is not the body received"
# Two companies with the id 1 from two databases, reported twice alike: no change between them.
zeta_page="$url/installation?cnpj=55.666.777%2F0001-30"
browse --dump-dom "$zeta_page" >"$work/zeta.html" || fail "chromium could not load $zeta_page"
grep -qF '<li>No changes</li>' "$work/zeta.html" || fail "identical reports show changes: $(grep -o '<ul class="changes">.*</ul>' "$work/zeta.html")"
! grep -qF '→' "$work/zeta.html" || fail "identical reports show a change"
# Date-times of a report are the installation's local time: shown without a "Z".
grep -qF '<td>2025-03-10 22:30:00</td>' "$work/zeta.html" || fail "the time the data was read is not shown as local"
! grep -qE '[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{3})?Z' "$work/zeta.html" "$work/installation.html" ||
  fail "a local time is shown with a Z"
status=$(curl -s -o /dev/null -w '%{http_code}' "$url/installation?cnpj=00.000.000%2F0000-00")
[ "$status" = 404 ] || fail "an unknown installation answered $status"
# Looking at the pages is not a request to the services.
[ "$(curl -sS "$url/standin/requests" | grep -o '"method"' | wc -l)" -eq 7 ] ||
  fail "the dashboard's requests were recorded"

# With an upload interval of an hour, two hours without a report is not yet silence.
stop_standin
start_standin --upload-interval 3600000 --page-size 2
curl -sS --max-time 30 "$url/" | grep -F 'data-cnpj="33.444.555/0001-10"' | grep -qF 'data-flag="silent"' &&
  fail "an installation is silent before three upload intervals have passed"

# Pages of two installations: the summary counts them all on every page, and links to each
# where it is shown.
for page in 1 2 3; do
  browse --dump-dom "$url/?page=$page" >"$work/page-$page.html" || fail "chromium could not load page $page"
done
# page | installations on it | what it shows
paging=(
  "1|2|<nav class=\"pages\" data-page=\"1\" data-pages=\"3\">Page 1 of 3 · <a href=\"/?page=2\" rel=\"next\">"
  "1|2|href=\"/?page=2#installation-2\">Auto Posto Serra Azul Ltda</a>"
  "2|2|href=\"#installation-2\">Auto Posto Serra Azul Ltda</a>"
  "2|2|data-attention=\"3\""
  "3|1|<a href=\"/?page=2\" rel=\"prev\">← Previous page</a> · Page 3 of 3</nav>"
)
for expectation in "${paging[@]}"; do
  IFS='|' read -r page count shown <<<"$expectation"
  [ "$(grep -o '<article class="installation' "$work/page-$page.html" | wc -l)" -eq "$count" ] ||
    fail "page $page does not hold $count installations"
  grep -qF -- "$shown" "$work/page-$page.html" || fail "page $page misses '$shown'"
done

echo "Screenshots: $work/dashboard-desktop.png $work/dashboard-phone.png $work/installation-desktop.png"
echo "dashboard: ok"
