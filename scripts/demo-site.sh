#!/usr/bin/env bash
# One site on two machines, played on this one: a private PostgreSQL server
# (scripts/pg-cluster.sh) holds the site's database, korvath-host runs on it
# as machine "north" and as machine "south", each with its own line of
# panels (tremlo-sim), and one events -f shows both lines with the machine
# that journaled each row. A sensor on each line is armed, alarms and is
# disarmed again every 10 s; after 30 s the north host stops and its
# unassigned line "Gate" moves to south. Ctrl-C stops; the server and its
# data go with it. The rest lives under build/demo-site/.
set -euo pipefail

demo_name=demo-site
demo=$(cd "$(dirname "$0")/.." && pwd)/build/demo-site
source "$(dirname "$0")/demo-common.sh"

demo_check korvath-host tremlo-sim libtremlodrv.so libkcomm.so
# The server's folder is a short path of its own: its socket's path must
# stay short, and when run as root the server's unprivileged user must
# reach it (a checkout under /root would not let it).
cluster=$(mktemp -d "${TMPDIR:-/tmp}/korvath-demo-site.XXXXXX")
demo_after_stop() {
    "$root/scripts/pg-cluster.sh" stop "$cluster" || rm -rf "$cluster"
}
demo_fresh_folder
echo "Starting a private PostgreSQL server in $cluster ..."
"$root/scripts/pg-cluster.sh" start "$cluster" || demo_fail "the PostgreSQL server did not start"
db=$("$root/scripts/pg-cluster.sh" uri "$cluster")
demo_init "$db" libtremlodrv.so libkcomm.so

# A driver object per line: North's and South's lines end at their
# machines; Gate's is assigned to none, so either host may run it.
driver() { # NAME MACHINE PORT
    local machine=""
    [ "$2" != - ] && machine="\"machine\": \"$2\", "
    cat <<JSON
  {"name": "$1", $machine"ports": [{"number": $3, "device": "$demo/tty$1"}],
   "panels": [{"number": 1, "lines": [{"number": 1, "sensors": [
     {"number": 0, "name": "$1 sensor 0"}, {"number": 1, "name": "$1 sensor 1"}]}]}]}
JSON
}
cat >"$demo/site.json" <<JSON
{"drivers": [
$(driver North north 1),
$(driver South south 2),
$(driver Gate - 3)
]}
JSON
"${host[@]}" import "$demo/site.json" >/dev/null

# Each line alarms on its own rhythm, for an hour.
for name in North South Gate; do
    offset=$([ $name = North ] && echo 3 || { [ $name = South ] && echo 5 || echo 7; })
    : >"$demo/$name.sim"
    for ((t = offset; t < 3600; t += 10)); do
        printf '@%d set-sensor 1 1 0 armed\n@%d set-sensor 1 1 0 alarm\n@%d set-sensor 1 1 0 quiet\n@%d set-sensor 1 1 0 disarmed\n' \
            "$t" $((t + 2)) $((t + 4)) $((t + 6)) >>"$demo/$name.sim"
    done
    demo_sim "$demo/tty$name" "$demo/sim-$name.out" --panels 1 --baud 115200 --script "$demo/$name.sim"
done

"${host[@]}" run --machine north >"$demo/north.out" 2>&1 &
north=$!
demo_started $north
sleep 2
"${host[@]}" run --machine south >"$demo/south.out" 2>&1 &
demo_started $!

(
    sleep 30
    echo "--- north's host stops; south takes Gate over"
    kill "$north"
) &
demo_started $!

cat <<TEXT
Tremlo site demo: machines "north" and "south" on one PostgreSQL database,
each host with its own line; the line "Gate" is assigned to no machine.
Hosts' output: $demo/north.out and $demo/south.out. Try, meanwhile:
  $bin/korvath-host --db '$db' status
  $bin/korvath-host --db '$db' assign
Ctrl-C stops and removes the server.

TEXT
"${host[@]}" events -f
