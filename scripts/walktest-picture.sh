#!/usr/bin/env bash
# Takes the README's picture of a walk test's report: the demo's three
# panels on tremlo-sim, a walk test with some sensors tapped, panel 3
# silent and one sensor in fault, its HTML report drawn by headless
# Chromium.
#   scripts/walktest-picture.sh [OUTPUT.png] [ru|en]   (default: docs/walktest-report.png, ru)
# Needs chromium and a built tree (./run build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${KORVATH_BIN:-$root/build/dev/bin}
out=${1:-$root/docs/walktest-report.png}
lang=${2:-ru}
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "walktest-picture: chromium is missing (apt-get install chromium)" >&2; exit 1; }
for program in korvath-host tremlo-sim libtremlodrv.so libkcomm.so; do
    [ -e "$bin/$program" ] || { echo "walktest-picture: $bin/$program is missing; run ./run build" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export KORVATH_HOME=$work/home KORVATH_REGISTRY_DIR=$work/registry
mkdir -p "$KORVATH_HOME" "$KORVATH_REGISTRY_DIR"
host=("$bin/korvath-host" --db "$work/site.db")

cat >"$work/panels.json" <<'JSON'
{"panels": [{"address": 1, "status": 32, "line1": {"0-4": "armed"}, "line2": {"0-4": "armed"}},
            {"address": 2, "status": 32, "line1": {"0-4": "armed"}, "line2": {"0-4": "armed"}},
            {"address": 3, "status": 32, "line1": {"0-4": "armed"}}]}
JSON
mkfifo "$work/sim.in"
"$bin/tremlo-sim" --config "$work/panels.json" --link "$work/tty" --baud 115200 \
    <"$work/sim.in" >"$work/sim.out" 2>&1 &
pids+=($!)
exec 3>"$work/sim.in"
sim() { echo "$*" >&3; }
for _ in $(seq 50); do [ -e "$work/tty" ] && break; sleep 0.1; done

"${host[@]}" init >/dev/null
"${host[@]}" register "$bin/libtremlodrv.so" >/dev/null
"${host[@]}" register "$bin/libkcomm.so" >/dev/null
python3 - "$work/tty" >"$work/site.json" <<'PY'
import json, sys
panels = []
for p in (1, 2, 3):
    lines, zones = [], []
    for line in ((1,) if p == 3 else (1, 2)):
        sensors = [{"number": s, "name": f"Датчик {p:03}.{line}.{s:03}",
                    "distance": [0, 12.5, 20, 8, 15.5][s]} for s in range(5)]
        lines.append({"number": line, "sensors": sensors})
        zones.append({"number": line, "name": f"Зона {p:03}.{line}", "armed": True,
                      "members": [{"line": line, "sensor": s} for s in range(5)]})
    panels.append({"number": p, "name": f"Прибор {p:03}", "lines": lines, "zones": zones})
print(json.dumps({"drivers": [{"name": "Line1", "ports": [{"number": 1, "device": sys.argv[1]}],
                               "panels": panels}]}, ensure_ascii=False))
PY
"${host[@]}" import "$work/site.json" >/dev/null

sim silence 3
sim set-sensor 2 2 3 fault
"${host[@]}" walktest start Line1 --note "Северный участок, приёмка" >/dev/null
"${host[@]}" run >"$work/run.out" 2>&1 &
pids+=($!)
for place in "1 1 0" "1 1 1" "1 1 3" "1 1 4" "1 2 0" "1 2 1" "1 2 2" "1 2 3" "1 2 4" \
             "2 1 0" "2 1 1" "2 1 2" "2 2 0" "2 2 1"; do
    sleep 0.6
    sim set-sensor $place alarm
    sleep 0.6
    sim set-sensor $place quiet
done
sleep 3
"${host[@]}" walktest stop >/dev/null
"${host[@]}" walktest report --html "$work/report.html" --lang "$lang" >/dev/null

"$browser" --headless --no-sandbox --disable-gpu --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/browser" --hide-scrollbars --window-size=794,1600 \
    --screenshot="$out" "file://$work/report.html" 2>/dev/null
echo "walktest-picture: wrote $out"
