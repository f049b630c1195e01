#!/usr/bin/env bash
# The Debian package: build it with CPack, check what it holds, extract it
# into a temporary root (dpkg-deb -x; nothing is installed on this machine)
# and run both programs from there: the game server as an unprivileged user
# with the unit's settings, the desktop program under Xvfb against it.
#   package_test.sh <build dir> <CPackConfig.cmake>
set -euo pipefail
build=$1
config=$2
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
check() { echo "ok   $*"; }

echo "== cpack"
cpack --config "$config" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$(ls "$tmp"/pkg/*.deb)
echo "   $(basename "$deb") ($(stat -c %s "$deb") bytes)"

info=$(dpkg-deb --info "$deb")
grep -q '^ Package: korvane$' <<<"$info" || fail "package name"
grep -q '^ Version: 2.6.0$' <<<"$info" || fail "version"
grep -q '^ Depends:.*libwebkit2gtk-4.1-0' <<<"$info" || fail "depends on WebKitGTK: $info"
grep -q '^ Depends:.*adduser' <<<"$info" || fail "depends on adduser"
check "control: korvane 2.6.0, depends on WebKitGTK and adduser"

root=$tmp/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$tmp/control"
for f in usr/bin/korvane-desktop usr/bin/korvane-server \
         usr/share/applications/korvane-control-centre.desktop \
         usr/share/icons/hicolor/scalable/apps/korvane-control-centre.svg \
         usr/share/icons/hicolor/48x48/apps/korvane-control-centre.png \
         usr/share/icons/hicolor/128x128/apps/korvane-control-centre.png \
         usr/share/icons/hicolor/256x256/apps/korvane-control-centre.png \
         usr/lib/systemd/system/korvane-server.service usr/lib/sysusers.d/korvane.conf \
         etc/default/korvane-server usr/share/doc/korvane/README usr/share/doc/korvane/copyright \
         usr/share/korvane/client/index.html usr/share/korvane/client/app.html \
         usr/share/korvane/client/korvane-engine.wasm usr/share/korvane/client/data/data.js; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
check "files in place"
for size in 48 128 256; do
  dims=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${size}x${size}/apps/korvane-control-centre.png")
  [ "$dims" = "${size}x${size}" ] || fail "icon ${size}: $dims"
done
desktop-file-validate "$root/usr/share/applications/korvane-control-centre.desktop" || fail ".desktop entry"
grep -q '^Exec=korvane-desktop$' "$root/usr/share/applications/korvane-control-centre.desktop" || fail "Exec"
grep -q '^Icon=korvane-control-centre$' "$root/usr/share/applications/korvane-control-centre.desktop" || fail "Icon"
check "menu entry valid, icon in three sizes and SVG"

unit=$root/usr/lib/systemd/system/korvane-server.service
for line in 'User=korvane' 'StateDirectory=korvane' 'Environment=KORVANE_STATE_DIR=/var/lib/korvane' \
            'Environment=KORVANE_LISTEN_ADDRESS=127.0.0.1' 'Environment=PORT=8080' \
            'Environment=KORVANE_CLIENT_DIR=/usr/share/korvane/client' 'ExecStart=/usr/bin/korvane-server' \
            'EnvironmentFile=-/etc/default/korvane-server' 'NoNewPrivileges=yes' 'ProtectSystem=strict'; do
  grep -qx "$line" "$unit" || fail "unit lacks $line"
done
if command -v systemd-analyze >/dev/null; then
  # Verified with ExecStart pointing into the extracted root.
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$tmp/korvane-server.service"
  systemd-analyze verify "$tmp/korvane-server.service" 2>"$tmp/verify.log" || { cat "$tmp/verify.log"; fail "systemd-analyze verify"; }
fi
check "systemd unit: user korvane, /var/lib/korvane, 127.0.0.1:8080, hardened"
grep -qx '/etc/default/korvane-server' "$tmp/control/conffiles" || fail "conffiles"
for script in postinst prerm postrm; do
  [ -x "$tmp/control/$script" ] || fail "$script not executable"
  sh -n "$tmp/control/$script" || fail "$script syntax"
done
grep -q 'systemd-sysusers\|adduser --system' "$tmp/control/postinst" || fail "postinst creates no user"
check "conffiles and maintainer scripts"

for bin in korvane-desktop korvane-server; do
  if ldd "$root/usr/bin/$bin" | grep -q 'not found'; then ldd "$root/usr/bin/$bin"; fail "$bin misses a library"; fi
done
[ "$("$root/usr/bin/korvane-desktop" --version)" = "Korvane Control Centre 2.6.0" ] || fail "korvane-desktop --version"
check "both programs link and start"

echo "== the packaged game server, as an unprivileged user with the unit's settings"
chmod 755 "$tmp"
mkdir -p "$tmp/state"
runas=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chown 65534:65534 "$tmp/state"
  runas=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
env -i PATH=/usr/bin:/bin PORT=0 KORVANE_LISTEN_ADDRESS=127.0.0.1 KORVANE_STATE_DIR="$tmp/state" \
  KORVANE_CLIENT_DIR="$root/usr/share/korvane/client" KORVANE_ACCESS_LOG=0 \
  "${runas[@]}" "$root/usr/bin/korvane-server" >"$tmp/server.log" 2>&1 &
server_pid=$!
origin=
for _ in $(seq 1 300); do
  origin=$(sed -n 's/^korvane-server listening on \(http:[^ ]*\)$/\1/p' "$tmp/server.log" | head -1)
  [ -n "$origin" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$tmp/server.log"; fail "the server exited"; }
  sleep 0.1
done
[ -n "$origin" ] || { cat "$tmp/server.log"; fail "the server did not listen"; }
case "$origin" in http://127.0.0.1:*) ;; *) fail "listens on $origin, not 127.0.0.1" ;; esac
ready=$(curl -sf --max-time 5 "$origin/ready") || fail "GET /ready"
grep -q '"ok":true' <<<"$ready" || fail "/ready: $ready"
curl -sf --max-time 5 "$origin/" | grep -q '<title>' || fail "GET / (the online client)"
check "server on $origin answers /ready ($ready) and serves the client"

echo "== the packaged desktop program under Xvfb"
xvfb-run -a -s "-screen 0 1600x950x24" node "$here/package_smoke.mjs" "$root/usr/bin/korvane-desktop" "$origin" \
  || fail "the packaged desktop program"
check "desktop program from the package: launcher online, offline engine loaded"
echo "package test passed"
