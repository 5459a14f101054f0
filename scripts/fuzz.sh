#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS]
# Builds the libFuzzer targets of tests/fuzz (clang++, ASan and UBSan) in
# build/fuzz and fuzzes each target for SECONDS (default 60), as many at once
# as there are cores (FUZZ_JOBS), each from a copy of its committed corpus so that the
# corpus in the tree stays as it is. Prints a summary line per target and
# exits non-zero when any target crashed (or the build failed). A crashing
# input is left in build/fuzz/artifacts/<target>/; keep it as a reproducer in
# tests/fuzz/crashes/<target>/ once the fault is fixed.
#
# Environment: FUZZ_TARGETS narrows the targets ("frame status import ini").
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
    echo "usage: scripts/fuzz.sh [SECONDS]" >&2
    exit 2
fi
read -r -a targets <<<"${FUZZ_TARGETS:-frame status import ini}"
build=build/fuzz

say() { printf '==> %s\n' "$*"; }

# Longest input per target: one read from the line; a few dozen messages; a
# configuration; a settings file.
max_len() {
    case "$1" in
    frame) echo 256 ;;
    status) echo 2048 ;;
    import) echo 4096 ;;
    ini) echo 1024 ;;
    *) echo 4096 ;;
    esac
}

# Everything the targets link carries the sanitizers and the coverage
# instrumentation; only the targets themselves link libFuzzer's main.
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined"
flags+=" -fno-omit-frame-pointer -O1"
# clang++-14 is what ./run setup installs (with its libFuzzer and sanitizer
# runtimes, libclang-rt-14-dev); a plain clang++ otherwise.
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cxx" ]; then
    echo "scripts/fuzz.sh: clang++ not found (./run setup installs clang-14)" >&2
    exit 2
fi
# CMake drops the options given with a changed compiler; start over instead.
if [ -f "$build/CMakeCache.txt" ] &&
    ! grep -qxF "CMAKE_CXX_COMPILER:STRING=$cxx" "$build/CMakeCache.txt" &&
    ! grep -qxF "CMAKE_CXX_COMPILER:FILEPATH=$cxx" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
say "configuring $build ($(basename "$cxx"), libFuzzer, ASan, UBSan)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$flags" -DKORVATH_FUZZ=ON -DKORVATH_BUILD_BENCH=OFF \
    -DKORVATH_BUILD_TESTS=ON -DKORVATH_TEST_ONLY='^fuzz/' -DKORVATH_WERROR=OFF >/dev/null
say "building ${targets[*]}"
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

# The targets' scratch files (settings files, the driver log) go to memory
# where the machine has it: a disk file system makes the INI target I/O-bound.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One target's run; its summary line goes to $build/logs/<target>.result.
fuzz_one() {
    local target=$1
    local work="$build/work/$target"
    local artifacts="$build/artifacts/$target"
    local log="$build/logs/$target.log"
    local result="$build/logs/$target.result"
    rm -rf "$work" "$result"
    mkdir -p "$work" "$artifacts" "$(dirname "$log")"
    cp -R "tests/fuzz/corpus/$target/." "$work/"
    local dict=()
    if [ -f "tests/fuzz/dict/$target.dict" ]; then
        dict=("-dict=tests/fuzz/dict/$target.dict")
    fi
    say "fuzzing $target for ${seconds}s (log: $log)"
    local rc=0
    "$build/bin/fuzz_$target" "$work" "${dict[@]}" -max_total_time="$seconds" \
        -max_len="$(max_len "$target")" -timeout=25 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1 || rc=$?
    local runs speed added cov
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    added=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    if ((rc == 0)); then
        printf '%-7s ok     %s runs (%s/s), coverage %s, %s new inputs\n' "$target" \
            "${runs:-?}" "${speed:-?}" "${cov:-?}" "${added:-?}" >"$result"
    else
        local artifact
        artifact=$(sed -n "s/.*Test unit written to \(.*\)$/\1/p" "$log" | tail -n 1)
        printf '%-7s FAILED exit %s after %s runs; input: %s\n' "$target" "$rc" \
            "${runs:-?}" "${artifact:-none written}" >"$result"
        {
            echo "---- last lines of $log"
            tail -n 40 "$log"
        } >&2
    fi
}

# The targets run side by side, one per core (FUZZ_JOBS overrides): each is
# a single process, and CI's time is what the whole run costs.
jobs=${FUZZ_JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[0-9]+$ ]] || ((jobs < 1)); then
    jobs=1
fi
running=0
for target in "${targets[@]}"; do
    if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
    fi
    fuzz_one "$target" &
    running=$((running + 1))
done
wait

failed=0
say "fuzzing summary (${seconds}s per target)"
for target in "${targets[@]}"; do
    result="$build/logs/$target.result"
    if [ -s "$result" ]; then
        cat "$result"
        grep -q ' ok ' "$result" || failed=1
    else
        printf '%-7s FAILED: no result (the run did not finish)\n' "$target"
        failed=1
    fi
done
exit "$failed"
