#!/usr/bin/env bash
# Takes the README's pictures of the web view: korvath-host run, serve and
# tremlo-sim (four panels) in a scratch folder, and headless Chromium at
# 1280x800 and at a tablet's 800x1280: the login, a quiet site, an alarm and
# the journal with an object's details.
#   scripts/screenshot-web.sh [OUTPUT_DIR]     (default: docs; web-*.png)
# Needs a built tree (./run build), Chromium and node with the browser tests'
# modules (./run setup).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
export KORVATH_BIN=${KORVATH_BIN:-$root/build/dev/bin}
export KORVATH_WEB_ROOT=$root/web/site
out=${1:-$root/docs}
[ -x /usr/bin/chromium ] || { echo "screenshot-web: /usr/bin/chromium is missing (./run setup)" >&2; exit 1; }
[ -d "$root/tests/browser/web/node_modules" ] ||
    { echo "screenshot-web: the browser tests' modules are missing (./run setup)" >&2; exit 1; }
for program in korvath-host tremlo-sim libtremlodrv.so; do
    [ -e "$KORVATH_BIN/$program" ] || { echo "screenshot-web: $KORVATH_BIN/$program is missing; run ./run build" >&2; exit 1; }
done
mkdir -p "$out"
node "$root/tests/browser/web/screenshots.js" "$out"
ls "$out"/web-*.png
