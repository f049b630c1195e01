#!/usr/bin/env bash
# Requests per second of the game server with its process pinned to one core
# (the load generator runs on another): GET /api/auth/me signed in, and
# cloud-save PUTs that each pass the revision check.
#
#   server/bench/http_bench.sh LABEL [DATABASE_URL]     # no URL: SQLite in a temp dir
#
# KORVANE_BENCH_SECONDS (default 5) sets the length of each run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
label=$1
database_url=${2:-}
seconds=${KORVANE_BENCH_SECONDS:-5}
server=$root/build/native/korvane-server

tmp=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

server_core=0
load_cores=0
if [ "$(nproc)" -ge 2 ]; then load_cores=1-$(($(nproc) - 1)); fi

mkfifo "$tmp/out"
KORVANE_DATABASE_URL=$database_url KORVANE_STATE_DIR=$tmp/state PORT=0 KORVANE_ACCESS_LOG=0 KORVANE_WORKERS=4 \
  taskset -c "$server_core" "$server" >"$tmp/out" 2>"$tmp/err" &
pid=$!
read -r line <"$tmp/out"
base=${line#korvane-server listening on }
if [[ $base != http://* ]]; then
  echo "server did not start: $(cat "$tmp/err")" >&2
  exit 1
fi
cat "$tmp/out" >/dev/null &

# Four accounts, one signed-in cookie each.
: >"$tmp/cookies"
for i in 1 2 3 4; do
  curl -s -o /dev/null -c "$tmp/jar$i" -H 'Content-Type: application/json' \
    -d "{\"displayName\":\"Bench $i\",\"email\":\"bench$i@example.org\",\"password\":\"Benchmark-pass-123\"}" \
    "$base/api/auth/register"
  token=$(awk '$6 == "korvane_session" { print $7 }' "$tmp/jar$i")
  echo "korvane_session=$token" >>"$tmp/cookies"
done

rate() { awk '/Requests\/sec/ { print $2 }'; }
errors() { awk '/Non-2xx/ { n = $5 } END { print n + 0 }'; }

me=$(taskset -c "$load_cores" wrk -t2 -c16 -d"${seconds}s" -H "Cookie: $(head -1 "$tmp/cookies")" "$base/api/auth/me")
printf '%-11s GET /api/auth/me        %9s requests/s  (16 connections, %s non-2xx)\n' "$label" "$(rate <<<"$me")" "$(errors <<<"$me")"
put=$(KORVANE_BENCH_COOKIES=$tmp/cookies taskset -c "$load_cores" wrk -t4 -c4 -d"${seconds}s" \
  -s "$root/server/bench/put_save.lua" "$base")
printf '%-11s PUT /api/cloud-saves/.. %9s requests/s  (4 writers, ~2 KB saves, %s non-2xx)\n' "$label" "$(rate <<<"$put")" "$(errors <<<"$put")"
