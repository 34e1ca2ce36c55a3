# Sourced by the end-to-end tests of Renewguard under Wine's service manager. Expects $wine,
# $probe (scmprobe.exe), $work, $bin (the program folder), $staging (downloads\bin) and $keys.
failures=0
# Each line gives the seconds since the test began, so that a slow step shows where it is.
fail() { echo "[$SECONDS s] FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "[$SECONDS s] ok: $what"; else fail "$what"; fi; }
# Removes the services named in $services (a killed run may have left them registered).
remove_services() {
  for service in "${services[@]}"; do
    timeout 90 "$wine" "$probe" remove "$service" >/dev/null 2>&1 || echo "could not remove $service" >&2
  done
}
state() { timeout 60 "$wine" "$probe" state "$1" 2>/dev/null | tr -d '\r'; }
log() { cat "$work"/Vanteo/logs/Renewguard/Renewguard-*.log 2>/dev/null | iconv -f WINDOWS-1252 -t UTF-8; }
# The log of the runs since the last mark.
mark() { logmark=$(log | wc -l); }
runlog() { log | tail -n +$((logmark + 1)); }
# Stages a file as the downloader leaves it: written a while ago.
stage() { rm -rf "${staging:?}"/*; cp "$1" "$staging/Renewell.exe"; touch -d '1 minute ago' "$staging/Renewell.exe"; }
renewguard() { timeout 300 "$wine" "$bin/Renewguard.exe" /RUNONCE "$@"; }
windows_path() { local path=$1; echo "Z:${path//\//\\}"; }
# A registration removed just before may take the manager a moment to let go of.
start_service() {
  for attempt in 1 2 3; do
    timeout 60 "$wine" "$probe" start "$1" >/dev/null && return 0
    sleep 2
  done
  return 1
}

# A code-signing certificate <name> with <subject>, issued by the root <root> (made when missing),
# naming <revocation list address> as where its revocation is published when one is given.
signing_certificate() { # name subject root [root subject [revocation list address]]
  local name=$1 subject=$2 root=$3
  if [ ! -e "$keys/$root.crt" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "${4:-/CN=$root}" -keyout "$keys/$root.key" \
      -out "$keys/$root.crt" -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null ||
      { echo "FAIL: root $root" >&2; exit 1; }
  fi
  printf '[signer]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    >"$keys/signer.cnf"
  [ -n "${5:-}" ] && printf 'crlDistributionPoints=URI:%s\n' "$5" >>"$keys/signer.cnf"
  openssl req -newkey rsa:2048 -nodes -subj "$subject" -keyout "$keys/$name.key" -out "$keys/$name.csr" 2>/dev/null &&
    openssl x509 -req -in "$keys/$name.csr" -CA "$keys/$root.crt" -CAkey "$keys/$root.key" -CAcreateserial -days 30 \
      -extfile "$keys/signer.cnf" -extensions signer -out "$keys/$name.crt" 2>/dev/null ||
    { echo "FAIL: certificate $name" >&2; exit 1; }
}
# The revocation list of <root> in $keys/crl/<root>.crl (DER), revoking the certificates named.
revocation_list() { # root certificate...
  local root=$1 ca="$keys/$1-ca"
  shift
  rm -rf "$ca" && mkdir -p "$ca" "$keys/crl" && : >"$ca/index.txt" && echo 01 >"$ca/crlnumber"
  printf '[ca]\ndefault_ca=crl_ca\n[crl_ca]\ndatabase=%s/index.txt\ncrlnumber=%s/crlnumber\ndefault_md=sha256\ndefault_crl_days=30\n' \
    "$ca" "$ca" >"$ca/ca.cnf"
  local ca_args=(-config "$ca/ca.cnf" -keyfile "$keys/$root.key" -cert "$keys/$root.crt")
  for certificate; do
    openssl ca "${ca_args[@]}" -revoke "$keys/$certificate.crt" >/dev/null 2>&1 ||
      { echo "FAIL: revoking $certificate" >&2; exit 1; }
  done
  openssl ca "${ca_args[@]}" -gencrl -out "$ca/crl.pem" >/dev/null 2>&1 &&
    openssl crl -in "$ca/crl.pem" -outform DER -out "$keys/crl/$root.crl" ||
    { echo "FAIL: revocation list of $root" >&2; exit 1; }
}
sign() { # certificate root in out
  rm -f "$4"
  osslsigncode sign -certs "$keys/$1.crt" -ac "$keys/$2.crt" -key "$keys/$1.key" -n "Vanteo" -in "$3" -out "$4" \
    >/dev/null || { echo "FAIL: signing $3" >&2; exit 1; }
}

# Runs Renewguard on a staged file that must be refused: the run fails, nothing is stopped,
# <installed> stays in place, the file is set aside and the log gives <reason>.
expect_refused() { # what staged-file installed reason
  stage "$2"
  mark
  renewguard
  check "$1: the run ends with the error banner" test $? -eq 1
  check "$1: Renewell keeps running" test "$(state RenewellService)" = RUNNING
  check "$1: the installed version stays" cmp -s "$bin/Renewell.exe" "$3"
  check "$1: the file is set aside" test -e "$staging/Renewell.exe.recusado" -a ! -e "$staging/Renewell.exe"
  check "$1: the refusal gives its reason" grep -qF "$4" <(runlog | grep 'foi recusado')
}

# Ends the test: the log's tail and the count of failed checks, if any.
finish() {
  if [ $failures -ne 0 ]; then
    echo "--- Renewguard log" >&2
    log | tail -80 >&2
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
