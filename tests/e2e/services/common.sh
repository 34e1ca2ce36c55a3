# Shared helpers of the service end-to-end scripts.

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# The entries of a program's logs as UTF-8 ("<icon> <sender and text>"), in file order.
# Usage: entries <install root> <product>
entries() {
  local folder="$1/logs/$2"
  [ -d "$folder" ] || return 0
  cat "$folder"/*.log 2>/dev/null | iconv -f WINDOWS-1252 -t UTF-8 | tr -d '\r' |
    sed -nE 's/^(.{3}) [^|]*\| [^|]*\| \([0-9]+\) (.*)$/\1 \2/p'
}

# Waits until the logs hold an entry matching the text (at least <count> of them).
# Usage: wait_entry <root> <product> <text> [seconds] [count]
wait_entry() {
  local limit=$(( ${4:-20} * 10 )) count=${5:-1}
  for ((i = 0; i < limit; i++)); do
    [ "$(entries "$1" "$2" | grep -cF -- "$3")" -ge "$count" ] && return 0
    sleep 0.1
  done
  return 1
}

# Compares the logs' entries of one sender (a class name; empty for all) with the expected
# lines. Usage: expect_entries <root> <product> <label> <sender> <line>...
expect_entries() {
  local root=$1 product=$2 label=$3 sender=$4
  shift 4
  local expected actual
  expected=$(printf '%s\n' "$@")
  actual=$(entries "$root" "$product" | grep -E "^.{4}${sender}" || true)
  if [ "$actual" == "$expected" ]; then
    pass "$label"
  else
    fail "$label"
    diff <(echo "$expected") <(echo "$actual") >&2 || true
  fi
}

# The lines of a program's log files as UTF-8 text, without their CR.
# Usage: log_lines <install root> <product>
log_lines() {
  cat "$1/logs/$2"/*.log 2>/dev/null | iconv -f WINDOWS-1252 -t UTF-8 | tr -d '\r'
}

# A run by hand shows on the console exactly the lines written to the log.
# Usage: expect_console_is_log <label> <console output file> <root> <product>
expect_console_is_log() {
  local console
  console=$(tr -d '\r' <"$2")
  if [ -n "$console" ] && [ "$console" == "$(log_lines "$3" "$4")" ]; then
    pass "$1"
  else
    fail "$1"
    diff <(log_lines "$3" "$4") <(echo "$console") >&2 || true
  fi
}

# A program's log folder with an old daily file of its own and files it must keep: the daily
# files of the 29 days before today (with today's the newest 30, which always stay; the oldest
# a day's margin for a run that crosses midnight), another program's, another name.
# Usage: seed_old_logs <root> <product>
seed_old_logs() {
  local folder="$1/logs/$2" day
  mkdir -p "$folder"
  for name in "$2-2001-01-01.log" "Other-2001-01-01.log" "$2-2001-01-01.txt"; do
    echo old >"$folder/$name"
  done
  for day in $(seq 1 29); do
    echo old >"$folder/$2-$(date -d "-$day days" +%F).log"
  done
}

# After a run with the default KeepDays (30), only the program's own old daily file is gone.
# Usage: expect_retention <label> <root> <product>
expect_retention() {
  local folder="$2/logs/$3" name missing=""
  for name in "$3-$(date -d '-29 days' +%F).log" "Other-2001-01-01.log" "$3-2001-01-01.txt" "$3-$(date +%F).log"; do
    [ -f "$folder/$name" ] || missing="$missing $name"
  done
  if [ ! -e "$folder/$3-2001-01-01.log" ] && [ -z "$missing" ]; then
    pass "$1"
  else
    fail "$1: missing:$missing; folder: $(ls "$folder" | tr '\n' ' ')"
  fi
}

# "/RUNONCE" answers 0 exactly when no run ended with the error banner (1 otherwise).
# Usage: expect_runonce <exit code> <root> <product>
expect_runonce() {
  local errors
  errors=$(entries "$2" "$3" | grep -cF "EXECUÇÃO FINALIZADA COM ERRO")
  if { [ "$1" -eq 0 ] && [ "$errors" -eq 0 ]; } || { [ "$1" -eq 1 ] && [ "$errors" -gt 0 ]; }; then
    pass "$3 /RUNONCE: exit $1 with $errors error banner(s)"
  else
    fail "$3 /RUNONCE: exit $1 with $errors error banner(s)"
  fi
}
