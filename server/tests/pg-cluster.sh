#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the store tests, on a free loopback port.
#
#   pg-cluster.sh start STATE_DIR   # initdb + start; writes STATE_DIR/url (a libpq URL) and STATE_DIR/cluster
#   pg-cluster.sh stop STATE_DIR    # fast stop, then removes the cluster and the state
#
# The cluster lives in a fresh directory under $TMPDIR (or /tmp), trusts local
# connections for the user "korvane" and listens on 127.0.0.1 only. PostgreSQL
# refuses to run as root: as root the server runs as the "postgres" user.
# A failed start removes what it made. PG_BIN may name the server's bin folder.
set -euo pipefail

usage() { echo "usage: $0 start|stop STATE_DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
state=$2

pg_bin() {
  if [ -n "${PG_BIN:-}" ]; then echo "$PG_BIN"; return; fi
  local dir
  for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [ -x "$dir/initdb" ]; then echo "$dir"; return; fi
  done
  dirname "$(command -v initdb)"
}

# Runs a server program as the user the cluster belongs to.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

stop_cluster() {
  local dir=$1
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$(pg_bin)/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

port_in_use() {
  # A connection that succeeds means someone listens there.
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

case "$action" in
  start)
    mkdir -p "$state"
    # A cluster left by an interrupted run goes first.
    if [ -f "$state/cluster" ]; then stop_cluster "$(cat "$state/cluster")"; fi
    rm -f "$state/url" "$state/cluster"

    bin=$(pg_bin)
    dir=$(mktemp -d "${TMPDIR:-/tmp}/korvane-pg-XXXXXX")
    trap 'stop_cluster "$dir"; rm -f "$state/url" "$state/cluster"' EXIT
    if [ "$(id -u)" -eq 0 ]; then chown postgres "$dir"; fi
    as_owner "$bin/initdb" -D "$dir/data" -A trust -U korvane --no-sync >"$dir/initdb.log" 2>&1 || {
      cat "$dir/initdb.log" >&2
      echo "pg-cluster: initdb failed" >&2
      exit 1
    }

    started=""
    for attempt in 1 2 3 4 5 6 7 8; do
      port=$((20000 + RANDOM % 30000))
      port_in_use "$port" && continue
      if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 60 \
        -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=60" start >/dev/null; then
        started=$port
        break
      fi
      echo "pg-cluster: port $port did not work (attempt $attempt)" >&2
    done
    if [ -z "$started" ]; then
      cat "$dir/log" >&2 || true
      echo "pg-cluster: could not start PostgreSQL on a free port" >&2
      exit 1
    fi
    echo "$dir" >"$state/cluster"
    echo "postgresql://korvane@127.0.0.1:$started/postgres" >"$state/url"
    trap - EXIT
    echo "pg-cluster: PostgreSQL $("$bin/postgres" --version | awk '{print $3}') on 127.0.0.1:$started ($dir)"
    ;;
  stop)
    if [ -f "$state/cluster" ]; then stop_cluster "$(cat "$state/cluster")"; fi
    rm -f "$state/url" "$state/cluster"
    echo "pg-cluster: stopped"
    ;;
  *)
    usage
    ;;
esac
