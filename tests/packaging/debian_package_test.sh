#!/usr/bin/env bash
# The Debian package as a user installs it, in a throwaway view of this machine: a private mount
# namespace where an overlay over the root file system (its upper layer on a tmpfs of the
# namespace) takes every write, so `apt-get install ./tidewell_*.deb`, the package's triggers, the
# application and `dpkg -P` run for real and all of it vanishes with the namespace. A private
# network namespace holds the site's stand-in: the release flavour's host is mapped to loopback in
# the view's /etc/hosts, and the view's CA bundle trusts a CA made here.
#
# Outside the view: the package's version and lintian. Afterwards: nothing of the package reached
# the real system.
#
#   debian_package_test.sh DEB_DIR PROJECT_VERSION
set -euo pipefail
logs=()
here=$(dirname "$(realpath "$0")")
id=com.tidewell.desktop
entry=/usr/share/applications/$id.desktop

fail() {
  echo "FAIL: $*" >&2
  [ -f "${requests:-}" ] && { echo "site requests:" >&2; cat "$requests" >&2; }
  for log in "${logs[@]}"; do [ -s "$log" ] && { echo "$log:" >&2; tail -20 "$log" >&2; }; done
  exit 1
}
source "$here/session.sh"

# What the real system holds of the package; compared before and after the view.
fingerprint() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Version}\n' tidewell 2>&1 || true
  ls -la /usr/lib/tidewell /usr/bin/tidewell "$entry" /var/lib/dpkg/info/tidewell.list 2>&1 || true
  grep -s tidewell /usr/share/applications/mimeinfo.cache || true
}

# Stage 3, inside the view (the overlay is the root): install, use, remove.
installed() {
  local deb=$1 work
  work=$(mktemp -d)
  requests=$work/requests
  logs=("$work/site.log" "$work/app.log")
  pids=()
  trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true' EXIT

  # The README's command. The network namespace has no way out, so a dependency that is not
  # installed already fails the install.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get install $deb"; }
  [ "$(dpkg-query -W -f='${db:Status-Abbrev}' tidewell)" = "ii " ] || fail "not installed"
  mapfile -t files < <(dpkg -L tidewell | while read -r f; do [ -d "$f" ] || echo "$f"; done)

  [ "$(readlink /usr/bin/tidewell)" = "../lib/tidewell/tidewell" ] || fail "/usr/bin/tidewell"
  # Updates come with the package manager: no self-update mark, no privileged helper.
  for f in /usr/lib/tidewell/.tidewell-app /usr/lib/tidewell/tidewell-update-helper; do
    [ ! -e "$f" ] || fail "$f is installed"
  done
  desktop-file-validate "$entry" || fail "desktop-file-validate"
  appstreamcli validate --no-net "/usr/share/metainfo/$id.metainfo.xml" >/dev/null ||
    fail "appstreamcli validate"
  grep -qx "Exec=/usr/bin/tidewell %u" "$entry" || fail "Exec: $(grep ^Exec "$entry")"

  # The user: a fresh home and session, and no registration command of its own.
  export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime XDG_DATA_DIRS=/usr/local/share:/usr/share
  unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_CURRENT_DESKTOP DESKTOP_SESSION BROWSER
  mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
  local handler
  handler=$(gio mime x-scheme-handler/tidewell-desktop 2>&1)
  [[ "$handler" == *"Default application"*"$id.desktop"* ]] || fail "the scheme's handler: $handler"
  grep -q "$id" /usr/share/icons/hicolor/icon-theme.cache || fail "the icon cache was not updated"

  # The site's stand-in: tidewell.com on this namespace's loopback, with a certificate the view's
  # CA bundle trusts.
  (
    cd "$work"
    printf 'subjectAltName=DNS:tidewell.com\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
    ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 2 -subj "/CN=Tidewell Test CA" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
    openssl req "${ec[@]}" -keyout server.key -out server.csr -subj /CN=tidewell.com
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
      -days 2 -extfile server.ext
  ) >/dev/null 2>&1 || fail "openssl"
  cat "$work/ca.pem" >>/etc/ssl/certs/ca-certificates.crt
  printf '127.0.0.1 localhost tidewell.com\n::1 localhost\n' >/etc/hosts
  ip link set lo up
  # GLib resolves names only for address families the machine has configured (AI_ADDRCONFIG), and
  # loopback does not count: a pair of virtual interfaces wholly inside this namespace gives it one.
  ip link add tidewell0 type veth peer name tidewell1
  ip addr add 10.254.0.1/24 dev tidewell0
  ip link set tidewell0 up && ip link set tidewell1 up
  python3 "$here/recording_site.py" 443 "$requests" "$work/server.pem" "$work/server.key" \
    2>"$work/site.log" &
  pids+=($!)

  start_session

  # The release flavour: the start page is the site's manager page, in a window.
  /usr/bin/tidewell 2>"$work/app.log" &
  local app=$!
  pids+=($app)
  wait_for 60 grep -qx "/manager" "$requests" 2>/dev/null || fail "the manager page never loaded"
  timeout 30 xdotool search --sync --onlyvisible --classname "$id" >/dev/null || fail "no window"
  wait_for 20 test -S /tmp/com_tidewell_desktop_si.sock || fail "no single-instance socket"

  # Sign-in links, opened as browsers open them.
  gio open "tidewell-desktop://callback?code=deb-gio" || fail "gio open"
  wait_for 30 grep -qx "/callback?code=deb-gio" "$requests" || fail "gio open did not reach it"
  xdg-open "tidewell-desktop://callback?code=deb-xdg" || fail "xdg-open"
  wait_for 30 grep -qx "/callback?code=deb-xdg" "$requests" || fail "xdg-open did not reach it"
  kill -0 "$app" || fail "the first instance ended"
  ! grep -q "^/desktop/" "$requests" || fail "the packaged build asked for an update"

  kill -TERM "$app"
  wait "$app" || fail "the application ended with $?"

  # Removal, then purge: nothing of the package stays, and the caches forget it.
  dpkg -r tidewell >/dev/null || fail "dpkg -r"
  for f in "${files[@]}"; do [ ! -e "$f" ] && [ ! -L "$f" ] || fail "$f outlived dpkg -r"; done
  dpkg -P tidewell >/dev/null || fail "dpkg -P"
  if dpkg-query -W tidewell >/dev/null 2>&1; then
    fail "dpkg still knows the package: $(dpkg-query -W -f='${db:Status-Abbrev}' tidewell)"
  fi
  [ ! -e /usr/lib/tidewell ] || fail "/usr/lib/tidewell outlived dpkg -P"
  compgen -G "/var/lib/dpkg/info/tidewell.*" >/dev/null && fail "dpkg's records outlived dpkg -P"
  ! grep -q tidewell /usr/share/applications/mimeinfo.cache || fail "the scheme is still registered"
  ! grep -q "$id" /usr/share/icons/hicolor/icon-theme.cache || fail "the icon cache keeps the icon"
  echo "installed, used and removed in the view: ok"
}

# Stage 2, in the private namespaces: build the view and enter it.
view() {
  local deb=$1 layers=$2
  for dir in /etc /usr /var; do
    [ "$(findmnt -n -o TARGET -T "$dir")" = / ] ||
      fail "the view covers the root file system only, and $dir is a mount of its own"
  done
  mount -t tmpfs -o mode=755 tidewell-view "$layers"
  mkdir "$layers/upper" "$layers/work" "$layers/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/work" \
    "$layers/root"
  local root=$layers/root
  mount --rbind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  mount -t tmpfs -o mode=755 tmpfs "$root/run"
  # The package and this test, inside the view (where they are written to its upper layer).
  mkdir "$root/tmp/test"
  cp "$deb" "$here/recording_site.py" "$here/session.sh" "$0" "$root/tmp/test/"
  exec chroot "$root" /bin/bash "/tmp/test/$(basename "$0")" --installed "/tmp/test/$(basename "$deb")"
}

case "${1:-}" in
  --installed) installed "$2"; exit ;;
  --view) view "$2" "$3"; exit ;;
esac

deb_dir=$(realpath "$1")
version=$2
arch=$(dpkg --print-architecture)
deb=$deb_dir/tidewell_${version}_${arch}.deb
[ -f "$deb" ] || fail "no package $deb (scripts/package-deb $deb_dir builds it)"
[ "$(dpkg-deb -f "$deb" Package Version)" = "Package: tidewell
Version: $version" ] || fail "the package's name and version: $(dpkg-deb -f "$deb" Package Version)"
if [ "$(id -u)" -ne 0 ]; then
  echo "an overlay over the root file system needs root" >&2
  exit 77
fi

lintian --fail-on error,warning "$deb" || fail "lintian"

before=$(fingerprint)
layers=$(mktemp -d)
trap 'rmdir "$layers"' EXIT
unshare --mount --net --propagation private bash "$0" --view "$deb" "$layers" ||
  fail "in the view"
after=$(fingerprint)
[ "$before" = "$after" ] || fail "the real system changed:
before: $before
after: $after"
echo "debian package: ok"
