#!/usr/bin/env bash
# The fatal start-up faults and the command line, without a
# display: each prints its text on standard error and exits with 101.
#   startup_faults.sh build/native/host/korvane-desktop
set -uo pipefail
bin=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
failures=0

# run NAME EXPECTED_STATUS EXPECTED_TEXT ENV... -- ARGS...
expect() {
  local name=$1 status=$2 text=$3
  shift 3
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do envs+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  local out rc
  out=$(env -i PATH="$PATH" HOME="$home" "${envs[@]}" "$bin" "$@" 2>&1)
  rc=$?
  if [ "$rc" -ne "$status" ] || [[ "$out" != *"$text"* ]]; then
    echo "FAIL $name: status $rc (want $status), output:"
    echo "$out" | sed 's/^/    /'
    echo "    (wanted it to contain: $text)"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect version 0 "Korvane Control Centre 2.6.0" -- --version
expect help 0 "KORVANE_ONLINE_ORIGIN" -- --help
expect unknown-argument 2 "unknown argument --nope" -- --nope
expect bad-origin 101 "korvane-desktop: online origin from KORVANE_ONLINE_ORIGIN" KORVANE_ONLINE_ORIGIN=ftp://example.org --
expect origin-with-password 101 "must not carry a user name or password" KORVANE_ONLINE_ORIGIN=https://u:hunter2@example.org --
mkdir -p "$home/.config/korvane-control-centre"
echo '{"onlineOrigin": ' > "$home/.config/korvane-control-centre/desktop.json"
expect damaged-settings 101 "desktop.json is not a JSON object" --
rm "$home/.config/korvane-control-centre/desktop.json"
expect no-home 101 "HOME is not set" HOME= --
expect no-display 101 "error while running Korvane" --
# A damaged window state is never fatal: with no display the program gets
# as far as the event loop and stops there, not at the state file.
echo 'not json' > "$home/.config/korvane-control-centre/.window-state.json"
expect damaged-window-state-not-fatal 101 "error while running Korvane" --

if out=$(env -i PATH="$PATH" HOME="$home" KORVANE_ONLINE_ORIGIN=https://u:hunter2@example.org "$bin" 2>&1); [[ "$out" == *hunter2* ]]; then
  echo "FAIL the password of the origin was printed"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all start-up faults behave"
