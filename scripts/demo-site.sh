#!/usr/bin/env bash
# One site on two machines, played on this one: korvath-host as machine
# "north" and as machine "south" on one database, each with its own line of
# panels (tremlo-sim), and one events -f showing both lines with the machine
# that journaled each row. A sensor on each line is armed, alarms and is
# disarmed again every 10 s; after
# 30 s the north host stops and its unassigned line "Gate" moves to south.
# Ctrl-C stops. Everything lives under build/demo-site/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${KORVATH_DEMO_BIN:-$root/build/dev/bin}
demo=$root/build/demo-site

for program in korvath-host tremlo-sim libtremlodrv.so libkcomm.so; do
    [ -e "$bin/$program" ] || { echo "demo-site: $bin/$program is missing; run ./run build first" >&2; exit 1; }
done

rm -rf "$demo"
mkdir -p "$demo/home" "$demo/registry"
export KORVATH_HOME=$demo/home KORVATH_REGISTRY_DIR=$demo/registry
host=("$bin/korvath-host" --db "$demo/site.db")

"${host[@]}" init >/dev/null
for library in libtremlodrv.so libkcomm.so; do
    "${host[@]}" register "$bin/$library" >/dev/null
done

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

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

# Each line alarms on its own rhythm, for an hour.
for name in North South Gate; do
    offset=$([ $name = North ] && echo 3 || { [ $name = South ] && echo 5 || echo 7; })
    : >"$demo/$name.sim"
    for ((t = offset; t < 3600; t += 10)); do
        printf '@%d set-sensor 1 1 0 armed\n@%d set-sensor 1 1 0 alarm\n@%d set-sensor 1 1 0 quiet\n@%d set-sensor 1 1 0 disarmed\n' \
            "$t" $((t + 2)) $((t + 4)) $((t + 6)) >>"$demo/$name.sim"
    done
    "$bin/tremlo-sim" --panels 1 --baud 115200 --link "$demo/tty$name" --script "$demo/$name.sim" --no-stdin \
        >"$demo/sim-$name.out" 2>&1 &
    pids+=($!)
done
for name in North South Gate; do
    for _ in $(seq 50); do [ -e "$demo/tty$name" ] && break; sleep 0.1; done
    [ -e "$demo/tty$name" ] || { echo "demo-site: a simulator did not start; see $demo/sim-$name.out" >&2; exit 1; }
done

"${host[@]}" run --machine north >"$demo/north.out" 2>&1 &
north=$!
pids+=($north)
sleep 2
"${host[@]}" run --machine south >"$demo/south.out" 2>&1 &
pids+=($!)

(
    sleep 30
    echo "--- north's host stops; south takes Gate over"
    kill "$north"
) &
pids+=($!)

cat <<TEXT
Tremlo site demo: machines "north" and "south" on one database ($demo/site.db),
each host with its own line; the line "Gate" is assigned to no machine.
Hosts' output: $demo/north.out and $demo/south.out. Try, meanwhile:
  $bin/korvath-host --db $demo/site.db status
  $bin/korvath-host --db $demo/site.db assign
Ctrl-C stops.

TEXT
"${host[@]}" events -f
