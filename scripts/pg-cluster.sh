#!/usr/bin/env bash
# scripts/pg-cluster.sh start|stop|down|up|env|uri DIR: a private PostgreSQL
# cluster in the scratch folder DIR, for the tests, benchmarks and demos.
#   start  make the cluster (when DIR holds none) and start its server
#   stop   stop the server and remove DIR
#   down   stop the server, keep its data (a test's outage)
#   up     start the server of an existing cluster again
#   env    print the shell variables that reach it (PGHOST, PGPORT, PGUSER)
#          and KORVATH_TEST_PG, the URI of its maintenance database
#   uri    print that URI (what korvath-host --db takes)
# The server listens on a Unix socket in DIR only (no TCP), and lets in the
# local socket's users without a password (trust for that socket only). Run
# as root (as CI does), it runs as the unprivileged user nobody, or the user
# KORVATH_PG_USER names; DIR is handed to that user.
set -euo pipefail

usage() {
    echo "usage: scripts/pg-cluster.sh start|stop|down|up|env|uri DIR" >&2
    exit 2
}
[ $# -eq 2 ] || usage
command=$1
dir=$2
case "$dir" in
/*) ;;
*) dir="$(pwd)/$dir" ;;
esac

port=5432
role=korvath
data="$dir/data"
socket="$dir/socket"
uri="postgresql:///postgres?host=$socket&port=$port&user=$role"

# The newest installed server's programs, or those on PATH.
find_bin() {
    local candidate
    for candidate in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
        [ -x "$candidate/pg_ctl" ] && { echo "$candidate"; return; }
    done
    command -v pg_ctl >/dev/null 2>&1 && { dirname "$(command -v pg_ctl)"; return; }
    echo "pg-cluster: no PostgreSQL server is installed (./run setup installs it)" >&2
    exit 2
}

# Runs a server program as the cluster's owner.
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u "${KORVATH_PG_USER:-nobody}" -- "$@"
    else
        "$@"
    fi
}

server_up() {
    local bin=$1
    as_owner "$bin/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 30 \
        -o "-c listen_addresses='' -c unix_socket_directories='$socket' -p $port \
            -c unix_socket_permissions=0700 -c fsync=off -c full_page_writes=off \
            -c max_connections=200" start >/dev/null || {
        echo "pg-cluster: the server did not start; its log:" >&2
        cat "$dir/server.log" >&2 || true
        exit 1
    }
}

case "$command" in
start)
    bin=$(find_bin)
    if [ ! -f "$data/PG_VERSION" ]; then
        mkdir -p "$dir"
        if [ "$(id -u)" -eq 0 ]; then
            chown "${KORVATH_PG_USER:-nobody}" "$dir"
            # The owner must reach DIR through its parents.
            chmod 0755 "$dir"
        fi
        as_owner mkdir -p "$socket"
        as_owner "$bin/initdb" -D "$data" -U "$role" --auth-local=trust --auth-host=reject \
            -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || {
            echo "pg-cluster: initdb failed:" >&2
            cat "$dir/initdb.log" >&2
            exit 1
        }
    fi
    server_up "$bin"
    ;;
up)
    [ -f "$data/PG_VERSION" ] || { echo "pg-cluster: no cluster in $dir" >&2; exit 1; }
    server_up "$(find_bin)"
    ;;
down | stop)
    if [ -f "$data/postmaster.pid" ]; then
        as_owner "$(find_bin)/pg_ctl" -D "$data" -w -t 30 -m fast stop >/dev/null
    fi
    if [ "$command" = stop ]; then
        rm -rf "$dir"
    fi
    ;;
env)
    echo "export PGHOST='$socket' PGPORT=$port PGUSER=$role"
    echo "export KORVATH_TEST_PG='$uri'"
    ;;
uri)
    echo "$uri"
    ;;
*)
    usage
    ;;
esac
