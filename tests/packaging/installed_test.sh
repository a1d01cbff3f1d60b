#!/usr/bin/env bash
# The application installed the way a user installs it, end to end: `cmake --install` into a
# temporary prefix, the desktop entry registered in that prefix's data folder (the user's
# XDG_DATA_HOME), and a sign-in callback opened the way a browser opens it (`gio open`) reaching
# the running instance, which loads the site's callback page. Also: the validators, the icons, and
# the window's class against the desktop entry.
#
# The installed binary is the development flavour, with the shipped identifier (its socket is
# /tmp/com_tidewell_desktop_si.sock) and its site at http://localhost:3000/. So the whole test runs
# in mount and network namespaces of its own: a private /tmp, a private loopback with its own site
# on port 3000, its own X server and session bus. A developer's running application and demo site
# are never touched.
#
#   installed_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(dirname "$(realpath "$0")")

if [ -z "${TIDEWELL_PRIVATE_NAMESPACES:-}" ]; then
  map=()
  [ "$(id -u)" -eq 0 ] || map=(--map-root-user)
  exec env TIDEWELL_PRIVATE_NAMESPACES=1 unshare "${map[@]}" --mount --net --propagation private \
    bash "$0" "$@"
fi

# A private /tmp; the source and build trees stay reachable when they live under the old one.
exec 9</tmp
mount -t tmpfs -o mode=1777 tmpfs /tmp
for keep in "$build" "$here"; do
  case "$keep" in
    /tmp/*)
      top=${keep#/tmp/}
      top=${top%%/*}
      if [ ! -d "/tmp/$top" ]; then
        mkdir "/tmp/$top"
        mount --no-canonicalize --bind "/proc/self/fd/9/$top" "/tmp/$top"
      fi
      ;;
  esac
done
exec 9<&-
ip link set lo up
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/requests" ] && { echo "site requests:" >&2; cat "$work/requests" >&2; }
  exit 1
}
source "$here/session.sh"

id=com.tidewell.desktop
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
entry=$prefix/share/applications/$id.desktop

# Validators and icons.
desktop-file-validate "$entry" || fail "desktop-file-validate"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate"
for size in 32 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  [[ "$(file "$icon")" == *"PNG image data, $size x $size"* ]] || fail "icon $icon"
done
grep -qx "MimeType=x-scheme-handler/tidewell-desktop;" "$entry" || fail "MimeType"
[ "$(readlink "$prefix/bin/tidewell")" = "../lib/tidewell/tidewell" ] || fail "bin link"

# The user's own data folder is the prefix's share folder (as with --prefix ~/.local).
export HOME=$work/home XDG_DATA_HOME=$prefix/share XDG_CONFIG_HOME=$work/config \
  XDG_CACHE_HOME=$work/cache XDG_DATA_DIRS=/usr/share
mkdir -p "$HOME"
update-desktop-database "$XDG_DATA_HOME/applications"
handler=$(gio mime x-scheme-handler/tidewell-desktop 2>&1)
[[ "$handler" == *"Default application"*"$id.desktop"* ]] || fail "the scheme's handler: $handler"

# The site of the development flavour, on this namespace's loopback.
python3 "$here/recording_site.py" 3000 "$work/requests" &
pids+=($!)
start_session

"$prefix/bin/tidewell" &
pids+=($!)
app=$!
wait_for 30 grep -q "^/manager" "$work/requests" 2>/dev/null || fail "the start page never loaded"
wait_for 10 test -S /tmp/com_tidewell_desktop_si.sock || fail "no single-instance socket"

# The window's class is the desktop entry's name and its StartupWMClass.
windows=$(timeout 30 xdotool search --sync --onlyvisible --classname "$id") || fail "no window"
window=${windows%%$'\n'*}
class=$(xprop -id "$window" WM_CLASS)
[ "$class" = "WM_CLASS(STRING) = \"$id\", \"$id\"" ] || fail "window class: $class"
grep -qx "StartupWMClass=$id" "$entry" || fail "StartupWMClass"

# A second launch from the command line hands off and ends.
"$prefix/bin/tidewell" --anything || fail "second launch ended with $?"
kill -0 "$app" || fail "the first instance ended"

# What a browser does at the end of a sign-in: through GIO, and through xdg-utils (which runs the
# entry's Exec itself).
gio open "tidewell-desktop://callback?code=installed-42&state=dropped" || fail "gio open"
wait_for 20 grep -qx "/callback?code=installed-42" "$work/requests" ||
  fail "the callback page was not loaded"
(unset XDG_CURRENT_DESKTOP DESKTOP_SESSION BROWSER
  xdg-open "tidewell-desktop://callback?code=installed-43") || fail "xdg-open"
wait_for 20 grep -qx "/callback?code=installed-43" "$work/requests" ||
  fail "xdg-open did not reach the application"

# Quitting removes the socket.
kill -TERM "$app"
wait "$app" || fail "the application ended with $?"
[ ! -e /tmp/com_tidewell_desktop_si.sock ] || fail "the socket outlived the application"
echo "installed end to end: ok"
