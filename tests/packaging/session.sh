# Helpers of the installed tests, sourced by them; they define `fail` and the array `pids`.

# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# A private X server and session bus for the rest of the test; their process ids join `pids`.
start_session() {
  local display
  exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
  pids+=($!)
  read -r -t 20 display <&3 || fail "Xvfb did not start"
  exec 4< <(exec dbus-daemon --session --nofork --print-address=1 2>/dev/null)
  pids+=($!)
  read -r -t 20 DBUS_SESSION_BUS_ADDRESS <&4 || fail "dbus-daemon did not start"
  export DISPLAY=:$display NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS
}
