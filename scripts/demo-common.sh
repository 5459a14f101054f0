# Sourced by scripts/demo.sh and scripts/demo-site.sh: what both demos do
# the same way. The built programs checked, a fresh folder with the host's
# home, registry and state, the database made with the component libraries
# registered, simulated lines started, and at the end, Ctrl-C included,
# every process the demo started stopped, then demo_after_stop (a demo may
# define it) run.
# Set before sourcing: demo_name (for messages) and demo (the folder).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${KORVATH_DEMO_BIN:-$root/build/dev/bin}

demo_fail() {
    echo "$demo_name: $*" >&2
    exit 1
}

# demo_check PROGRAM...: each built program or library is there.
demo_check() {
    local program
    for program; do
        [ -e "$bin/$program" ] || demo_fail "$bin/$program is missing; run ./run build first"
    done
}

# demo_fresh_folder: $demo made anew; the host's files live in it.
demo_fresh_folder() {
    rm -rf "$demo"
    mkdir -p "$demo/home" "$demo/registry" "$demo/state"
    export KORVATH_HOME=$demo/home KORVATH_REGISTRY_DIR=$demo/registry XDG_STATE_HOME=$demo/state
}

# demo_init DB LIBRARY...: host=(korvath-host --db DB), the database
# initialised and each library registered.
demo_init() {
    host=("$bin/korvath-host" --db "$1")
    shift
    "${host[@]}" init >/dev/null
    local library
    for library; do
        "${host[@]}" register "$bin/$library" >/dev/null
    done
}

# Background processes: demo_started PID keeps one to stop at the end.
pids=()
demo_started() {
    pids+=("$1")
}

demo_after_stop() { :; }

demo_cleanup() {
    # A second Ctrl-C must not cut the clean-up short.
    trap '' INT TERM
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    demo_after_stop
}
trap demo_cleanup EXIT

# demo_sim LINK OUTPUT ARG...: tremlo-sim with the arguments answering on
# the pseudo-terminal LINK, its own output to the file OUTPUT; returns
# once LINK is there.
demo_sim() {
    local link=$1 output=$2
    shift 2
    "$bin/tremlo-sim" --link "$link" --no-stdin "$@" >"$output" 2>&1 &
    demo_started $!
    local _
    for _ in $(seq 50); do
        [ -e "$link" ] && return 0
        sleep 0.1
    done
    demo_fail "the simulator did not start; see $output"
}
