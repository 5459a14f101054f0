#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS]
# Builds the libFuzzer targets of tests/fuzz (clang++, ASan and UBSan) in
# build/fuzz and fuzzes each target in turn for SECONDS (default 60), one
# process at a time, starting from a copy of its committed corpus so that the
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

failed=0
summary=()
for target in "${targets[@]}"; do
    work="$build/work/$target"
    artifacts="$build/artifacts/$target"
    log="$build/logs/$target.log"
    rm -rf "$work"
    mkdir -p "$work" "$artifacts" "$(dirname "$log")"
    cp -R "tests/fuzz/corpus/$target/." "$work/"
    dict=()
    if [ -f "tests/fuzz/dict/$target.dict" ]; then
        dict=("-dict=tests/fuzz/dict/$target.dict")
    fi
    say "fuzzing $target for ${seconds}s (log: $log)"
    set +e
    "$build/bin/fuzz_$target" "$work" "${dict[@]}" -max_total_time="$seconds" \
        -max_len="$(max_len "$target")" -timeout=25 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1
    rc=$?
    set -e
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    added=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    if ((rc == 0)); then
        summary+=("$(printf '%-7s ok     %s runs (%s/s), coverage %s, %s new inputs' "$target" \
            "${runs:-?}" "${speed:-?}" "${cov:-?}" "${added:-?}")")
    else
        failed=1
        artifact=$(sed -n "s/.*Test unit written to \(.*\)$/\1/p" "$log" | tail -n 1)
        summary+=("$(printf '%-7s FAILED exit %s after %s runs; input: %s' "$target" "$rc" \
            "${runs:-?}" "${artifact:-none written}")")
        echo "---- last lines of $log" >&2
        tail -n 40 "$log" >&2
    fi
done

say "fuzzing summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
exit "$failed"
