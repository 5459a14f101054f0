#!/usr/bin/env bash
# Takes the README's pictures of the configurator: a demo configuration in a
# scratch database, `korvath-host configure Line1` on a virtual X display
# (Xvfb), then keys that open the driver, a panel, a line as a table and a
# zone, with a picture of the window at each.
#   scripts/screenshot.sh [OUTPUT_DIR]     (default: docs; configurator-*.png)
# Needs Xvfb, xdotool and ImageMagick (./run setup installs them) and a
# built tree (./run build).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${KORVATH_BIN:-$root/build/dev/bin}
out=${1:-$root/docs}
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (./run setup)" >&2; exit 1; }
done
for program in korvath-host libtremlodrv.so; do
    [ -e "$bin/$program" ] || { echo "screenshot: $bin/$program is missing; run ./run build" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=""
host_pid=""
cleanup() {
    [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export KORVATH_HOME=$work/home KORVATH_REGISTRY_DIR=$work/registry LC_ALL=C.UTF-8
mkdir -p "$KORVATH_HOME" "$KORVATH_REGISTRY_DIR"
host=("$bin/korvath-host" --db "$work/korvath.db")
"${host[@]}" init >/dev/null
"${host[@]}" register "$bin/libtremlodrv.so" >/dev/null

sensors() { # sensors PANEL LINE COUNT
    local s out=""
    for ((s = 0; s < $3; s++)); do
        printf -v n '%03d' "$s"
        out+="${out:+, }{\"number\": $s, \"name\": \"Датчик $1.$2.$n\", \"distance\": $((s % 5)).5}"
    done
    echo "$out"
}
panel() { # panel NUMBER
    local name
    printf -v name '%03d' "$1"
    cat <<JSON
    {"number": $1, "name": "Прибор $name", "zones_name": "Список зон",
     "lines": [{"number": 1, "name": "Линия 1", "sensors": [$(sensors "$name" 1 6)]},
               {"number": 2, "name": "Линия 2", "sensors": [$(sensors "$name" 2 4)]}],
     "zones": [{"number": 1, "name": "Зона $name.1"}, {"number": 2, "name": "Зона $name.2"}]}
JSON
}
cat >"$work/config.json" <<JSON
{"drivers": [{"name": "Line1", "panels_name": "Приборы",
  "panels": [$(panel 1), $(panel 2), $(panel 3)]}]}
JSON
"${host[@]}" import "$work/config.json" >/dev/null

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

"${host[@]}" configure Line1 >/dev/null 2>&1 &
host_pid=$!
window=""
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name 'Tremlo' 2>/dev/null | tail -1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: the configurator did not open" >&2; exit 1; }
xdotool windowfocus --sync "$window"
sleep 0.5
shot() { # shot NAME KEY...: the keys, then a picture of the window
    local name=$1
    shift
    for key in "$@"; do
        xdotool key "$key"
        sleep 0.4
    done
    sleep "${SHOT_WAIT:-2}" # the window repaints after the keys
    xdotool mousemove --window "$window" 700 400 # off the tree: its hover would mark a node
    sleep 1
    import -window "$window" "$out/configurator-$name.png"
    echo "screenshot: $out/configurator-$name.png"
}
mkdir -p "$out"
shot driver Home
# Panel 1 (the panels folder unfolded), chosen with the mouse.
xdotool key Down Right
sleep 1
xdotool mousemove --window "$window" 120 114 click 1
shot panel
# Its first line, as a table: the view button cycles to the fourth style.
shot line Right Down
# The view button: the ninth button of the tool bar.
xdotool mousemove --window "$window" "${VIEW_X:-547}" "${VIEW_Y:-30}" click 1 sleep 0.3 click 1 sleep 0.3 click 1
xdotool windowfocus --sync "$window"
shot line
# Its first zone.
xdotool key Down Down Right
sleep 1
xdotool mousemove --window "$window" 160 194 click 1
shot zone
xdotool key ctrl+q
wait "$host_pid" || true
host_pid=""
echo "screenshot: $out"
