# Sourced by the tests that start a loopback server which prints "Listening on <address>" once
# it accepts connections (the stand-in web services, the slow HTTP server).
# listening_address <output file> <pid> [tenths of a second]: prints the address once the line is
# there; fails, showing the server's output, when the process ended or the time ran out.
listening_address() {
  local output=$1 pid=$2 tries=${3:-200} address
  for _ in $(seq "$tries"); do
    address=$(sed -n 's/^Listening on //p' "$output" 2>/dev/null)
    [ -n "$address" ] && { printf '%s\n' "$address"; return 0; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$output" >&2
  return 1
}
