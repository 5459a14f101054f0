#!/usr/bin/env bash
# The whole system on one machine: korvath-host with the Tremlo driver on a
# demo configuration, tremlo-sim playing three panels on a pseudo-terminal,
# and a scenario of alarms, a fault, a panel going silent and coming back,
# and an operator arming and disarming a sensor. Events show live until
# Ctrl-C. Everything lives under build/demo/.
set -euo pipefail

demo_name=demo
demo=$(cd "$(dirname "$0")/.." && pwd)/build/demo
source "$(dirname "$0")/demo-common.sh"
line=$demo/ttyTremlo

demo_check korvath-host tremlo-sim libtremlodrv.so libkcomm.so libkdebug.so
demo_fresh_folder
demo_init "$demo/korvath.db" libtremlodrv.so libkcomm.so libkdebug.so

# One line, three panels with two lines of five sensors each, a zone on each
# line, and one perimeter across the panels.
panel() {
    local p=$1 name
    printf -v name '%03d' "$p"
    cat <<JSON
    {"number": $p, "name": "Прибор $name",
     "lines": [{"number": 1, "sensors": [$(sensors "$name" 1)]},
               {"number": 2, "sensors": [$(sensors "$name" 2)]}],
     "zones": [{"number": 1, "name": "Зона $name.1", "armed": true, "members": [$(members 1)]},
               {"number": 2, "name": "Зона $name.2", "armed": $([ "$p" = 3 ] && echo false || echo true), "members": [$(members 2)]}]}
JSON
}
sensors() {
    local s out=""
    for s in 0 1 2 3 4; do
        out+="${out:+, }{\"number\": $s, \"name\": \"Датчик $1.$2.00$s\", \"distance\": $((s * 10 + 5)).5}"
    done
    echo "$out"
}
members() {
    local s out=""
    for s in 0 1 2 3 4; do out+="${out:+, }{\"line\": $1, \"sensor\": $s}"; done
    echo "$out"
}
cat >"$demo/config.json" <<JSON
{"drivers": [{"name": "Line1",
  "ports": [{"number": 1, "device": "$line", "BaudRate": 5, "DataBits": 4, "ParityBits": 4,
             "StopBits": 0, "ReadInterval": 50, "ReadTotalMultiplier": 0, "ReadTotalConstant": 200}],
  "panels": [
$(panel 1),
$(panel 2),
$(panel 3)
  ],
  "perimeters": [{"number": 1, "name": "Периметр 1", "armed": true,
                  "sensors": [{"panel": 1, "line": 1, "sensor": 0}, {"panel": 2, "line": 1, "sensor": 0}]}]}]}
JSON
"${host[@]}" import "$demo/config.json" >/dev/null

# The panels as the simulator starts them: every sensor of an armed zone armed.
cat >"$demo/panels.json" <<'JSON'
{"panels": [{"address": 1, "status": 32, "line1": {"0-4": "armed"}, "line2": {"0-4": "armed"}},
            {"address": 2, "status": 32, "line1": {"0-4": "armed"}, "line2": {"0-4": "armed"}},
            {"address": 3, "status": 32, "line1": {"0-4": "armed"}}]}
JSON

# The scenario, repeated every minute for an hour.
: >"$demo/scenario.sim"
for ((round = 0; round < 60; round++)); do
    t=$((round * 60))
    cat >>"$demo/scenario.sim" <<SIM
@$((t + 8)) set-sensor 1 1 2 alarm
@$((t + 12)) set-sensor 1 1 2 quiet
@$((t + 16)) set-sensor 2 1 4 alarm alarm2
@$((t + 19)) set-sensor 2 1 4 quiet
@$((t + 22)) set-sensor 2 2 3 fault
@$((t + 27)) set-sensor 2 2 3 quiet
@$((t + 30)) silence 3
@$((t + 42)) revive 3
SIM
done

demo_sim "$line" "$demo/sim.out" --config "$demo/panels.json" --baud 9600 \
    --script "$demo/scenario.sim" --log "$demo/sim.log"

# The operator arms a sensor of the disarmed zone of panel 3, then disarms it.
(
    sleep 48
    echo "--- operator: arm \"Датчик 003.2.001\""
    "${host[@]}" arm "Датчик 003.2.001" || true
    sleep 10
    echo "--- operator: disarm \"Датчик 003.2.001\""
    "${host[@]}" disarm "Датчик 003.2.001" || true
) &
demo_started $!

cat <<TEXT
Tremlo demo: three panels on $line (tremlo-sim at 9600 baud).
Every minute: an alarm on panel 1, a double alarm on panel 2, a fault, and
panel 3 silent for 12 s; after 48 s the operator arms and disarms a sensor.
The database is $demo/korvath.db (try: $bin/korvath-host --db $demo/korvath.db events).
Ctrl-C stops.

TEXT
"${host[@]}" run
