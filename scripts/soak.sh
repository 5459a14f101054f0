#!/usr/bin/env bash
# scripts/soak.sh MINUTES [SEED]: the chaos soak. Two simulated lines served by
# korvath-host for MINUTES while faults, alarms, operator commands, restarts,
# a locked database, a full disk and configuration changes are drawn from SEED
# (a new one, printed, when left out); then the oracle sets the journal and
# the states beside what the simulators logged. Exit 0 when nothing is wrong,
# 1 on any discrepancy (the scratch directory is kept for a look), 2 when the
# run could not be made. The programs come from build/dev/bin unless
# KORVATH_SOAK_BIN names another directory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${KORVATH_SOAK_BIN:-$root/build/dev/bin}

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: scripts/soak.sh MINUTES [SEED]" >&2
    exit 2
fi
for program in korvath-soak korvath-host tremlo-sim libtremlodrv.so libkcomm.so libkdebug.so \
               libsoakfulldisk.so; do
    [ -e "$bin/$program" ] || { echo "soak: $bin/$program is missing; run ./run build first" >&2; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvath-soak.XXXXXX")
status=0
"$bin/korvath-soak" --minutes "$1" ${2:+--seed "$2"} --bin "$bin" --work "$scratch/run" || status=$?
if [ "$status" -eq 0 ]; then
    rm -rf "$scratch"
else
    echo "soak: the run's files are in $scratch/run" >&2
fi
exit "$status"
