#!/usr/bin/env bash
# scripts/run-demo beside another running Tidewell: it says so and fails before building anything,
# rather than handing its launch over and ending. A socket file that nothing listens on (left by a
# crash) does not count. In mount and network namespaces of its own: a private /tmp, where the
# other instance's socket is a stand-in listener at the shipped socket path.
#
#   run_demo_test.sh SOURCE_DIR
set -euo pipefail
source=$(realpath "$1")

if [ -z "${TIDEWELL_PRIVATE_NAMESPACES:-}" ]; then
  map=()
  [ "$(id -u)" -eq 0 ] || map=(--map-root-user)
  exec env TIDEWELL_PRIVATE_NAMESPACES=1 unshare "${map[@]}" --mount --net --propagation private \
    bash "$0" "$@"
fi

# The script and the record it reads, copied into the private /tmp (the tree may live under the
# old one).
exec 3<"$source/scripts/run-demo" 4<"$source/src/tidewell.conf.json.in"
cd /
mount -t tmpfs -o mode=1777 tmpfs /tmp
demo=/tmp/demo
mkdir -p "$demo/scripts" "$demo/src"
cat <&3 >"$demo/scripts/run-demo"
cat <&4 >"$demo/src/tidewell.conf.json.in"
socket=/tmp/$(sed -n 's/.*"identifier": *"\([^"]*\)".*/\1/p' "$demo/src/tidewell.conf.json.in" |
  tr '.-' '__')_si.sock

failures=0
check() {  # check WHAT EXPECTED-REFUSAL
  local output status=0
  output=$(timeout 60 bash "$demo/scripts/run-demo" 2>&1) || status=$?
  if [ "$2" = refuses ]; then
    if [ "$status" -eq 0 ] || ! grep -q "Tidewell is running already" <<<"$output"; then
      echo "FAIL ($1): expected a refusal, got status $status: $output"
      failures=$((failures + 1))
    fi
  elif grep -q "running already" <<<"$output"; then
    echo "FAIL ($1): refused: $output"
    failures=$((failures + 1))
  elif ! grep -q "ensure-packages" <<<"$output"; then
    # The copy has nothing to build with: going on shows as the missing package script.
    echo "FAIL ($1): did not go on to the build: $output"
    failures=$((failures + 1))
  fi
}

check "no instance" goes-on

python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$socket"
check "a socket file left by a crash" goes-on
rm -f "$socket"

python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(4)
open(sys.argv[1] + ".ready", "w").close()
time.sleep(120)
' "$socket" &
listener=$!
for _ in $(seq 600); do [ -e "$socket.ready" ] && break; sleep 0.05; done
check "a running instance" refuses
kill "$listener"

[ "$failures" -eq 0 ] && echo "run-demo: all cases passed"
exit "$failures"
