#!/usr/bin/env bash
# Checks the built korvath-tremlo package the way a site gets it: the files it
# installs, its control data, the unit (systemd-analyze verify, where systemd
# is there), and the extracted programs running on the extracted libraries
# only: init, register, import, a short run against the extracted tremlo-sim
# that maps no Qt, status while that host runs, and configure naming the
# configurator's package while it is missing; then the configurator package:
# its file, its dependency on this very version, its library loading beside
# the driver's. Last, install-sandboxed.sh installs, removes and purges the
# service package with its maintainer scripts (where it cannot, a warning
# says the scripts went untested and why).
# Usage: check-package.sh SERVICE.deb CONFIGURATOR.deb
set -euo pipefail

usage="usage: check-package.sh SERVICE.deb CONFIGURATOR.deb"
deb=$(realpath "${1:?$usage}")
configurator_deb=$(realpath "${2:?$usage}")
work=$(mktemp -d)
sim_pid=""
host_pid=""
cleanup() {
    [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"

for file in usr/bin/korvath-host usr/bin/tremlo-sim \
            usr/lib/korvath/libkcom.so usr/lib/korvath/libtremlodrv.so \
            usr/lib/korvath/libkcomm.so usr/lib/korvath/libkdebug.so \
            usr/share/man/man1/korvath-host.1.gz usr/share/man/man1/tremlo-sim.1.gz \
            lib/systemd/system/korvath-host.service etc/korvath/machine.ini \
            lib/systemd/system/korvath-web.service etc/default/korvath-web etc/default/korvath-host \
            usr/share/korvath-tremlo/web/index.html usr/share/korvath-tremlo/web/app.js \
            usr/share/korvath-tremlo/web/i18n/ru.json usr/share/korvath-tremlo/web/i18n/en.json \
            usr/share/doc/korvath-tremlo/copyright; do
    [ -e "$root/$file" ] || fail "the package lacks /$file"
done
# The driver's message catalogues, once the tree has them.
if [ -e "$(dirname "$0")/../../locale/CMakeLists.txt" ]; then
    ls "$root"/usr/lib/korvath/locale/*/LC_MESSAGES/default.mo >/dev/null 2>&1 ||
        fail "the package lacks the driver's catalogues in /usr/lib/korvath/locale"
fi
grep -qx /etc/korvath/machine.ini "$work/control/conffiles" || fail "machine.ini is no conffile"
for conffile in /etc/default/korvath-web /etc/default/korvath-host; do
    grep -qx "$conffile" "$work/control/conffiles" || fail "$conffile is no conffile"
done
for script in postinst prerm postrm; do
    [ -x "$work/control/$script" ] || fail "the package lacks its $script"
    sh -n "$work/control/$script" || fail "$script is no valid shell script"
done
grep -q '^Depends:.*libc6' "$work/control/control" || fail "no shared-library dependencies"
if grep -i '^Depends:.*qt' "$work/control/control"; then fail "the service package depends on Qt"; fi
for library in "$root"/usr/lib/korvath/*.so; do
    if ldd "$library" | grep -i 'libQt'; then fail "$(basename "$library") links Qt"; fi
done
# Read whole before grep -q: a grep that ends at its first match would leave
# the writer a SIGPIPE, which pipefail turns into a failure.
man_page=$(zcat "$root/usr/share/man/man1/korvath-host.1.gz")
grep -q '^\.B status' <<<"$man_page" ||
    fail "the man page lacks the status command"

# The programs must take the libraries from the package, never from a build.
for program in korvath-host tremlo-sim; do
    if ldd "$root/usr/bin/$program" | grep -E 'not found|/build/'; then
        fail "$program does not find its libraries in the package"
    fi
done
host_libraries=$(ldd "$root/usr/bin/korvath-host")
grep -qF "$root/usr/bin/../lib/korvath/libkcom.so" <<<"$host_libraries" ||
    fail "korvath-host does not load the packaged libkcom.so"

if command -v systemd-analyze >/dev/null; then
    # The unit names /usr/bin/korvath-host: verify it inside the extracted
    # root, given the system's targets it hangs on. The man page was checked
    # above, in the package.
    cp -n /lib/systemd/system/*.target "$root/lib/systemd/system/" 2>/dev/null || true
    # The reload runs /bin/kill, from procps, which the package depends on.
    mkdir -p "$root/bin"
    cp -n /bin/kill "$root/bin/" 2>/dev/null || true
    for unit in korvath-host.service korvath-web.service; do
        systemd-analyze verify --man=no --root="$root" $unit >"$work/verify" 2>&1 ||
            { cat "$work/verify" >&2; fail "systemd-analyze verify rejects $unit"; }
        if grep -q . "$work/verify"; then
            cat "$work/verify" >&2
            fail "systemd-analyze verify warns about $unit"
        fi
    done
    echo "check-package: systemd-analyze verify: the units are sound"
fi

export KORVATH_HOME=$work/home KORVATH_REGISTRY_DIR=$work/registry
mkdir -p "$KORVATH_HOME" "$KORVATH_REGISTRY_DIR"
host=("$root/usr/bin/korvath-host" --db "$work/korvath.db")
"${host[@]}" init >/dev/null
for library in libtremlodrv.so libkcomm.so libkdebug.so; do
    "${host[@]}" register "$root/usr/lib/korvath/$library" >/dev/null
done
grep -q "$root/usr/lib/korvath/libtremlodrv.so" "$KORVATH_REGISTRY_DIR/machine.ini" ||
    fail "register did not record the packaged driver library"

"$root/usr/bin/tremlo-sim" --panels 1,2 --link "$work/tty" --baud 0 --no-stdin \
    --control "$work/sim.sock" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -L "$work/tty" ] && break; sleep 0.1; done
[ -L "$work/tty" ] || fail "tremlo-sim did not start: $(cat "$work/sim.out")"

cat >"$work/site.json" <<JSON
{"drivers": [{"name": "Line1", "ports": [{"number": 1, "device": "$work/tty"}],
  "panels": [{"number": 1, "lines": [{"number": 1, "sensors": [{"number": 0}]}]},
             {"number": 2}]}]}
JSON
"${host[@]}" import "$work/site.json" >/dev/null

"${host[@]}" run --for 30 >"$work/run.out" 2>&1 &
host_pid=$!
# Status answers 0 once the line polls and both panels answer.
status=3
for _ in $(seq 100); do
    status=0
    "${host[@]}" status >"$work/status.out" 2>&1 || status=$?
    [ "$status" -eq 0 ] && break
    sleep 0.2
done
[ "$status" -eq 0 ] || { cat "$work/status.out" "$work/run.out" >&2; fail "status answered $status"; }
# The service on a site without a screen: the driver loaded, no Qt.
grep -q 'libtremlodrv.so' "/proc/$host_pid/maps" || fail "the running host has no driver loaded"
if grep -i 'libQt' "/proc/$host_pid/maps"; then fail "the running host maps Qt"; fi
kill -TERM "$host_pid"
wait "$host_pid" || fail "the host did not stop cleanly: $(cat "$work/run.out")"
host_pid=""
grep -q 'driver object .*runs' "$work/run.out" || fail "no line ran: $(cat "$work/run.out")"
grep -q 'stopped' "$work/run.out" || fail "the host did not stop: $(cat "$work/run.out")"
echo "check-package: the packaged host polled two simulated panels with no Qt mapped; status 0"

# Without the configurator package, configure says which package to install.
code=0
QT_QPA_PLATFORM=offscreen "${host[@]}" configure Line1 >"$work/configure.out" 2>&1 || code=$?
[ "$code" -eq 1 ] && grep -q 'install the package korvath-tremlo-configurator' "$work/configure.out" ||
    fail "configure without the configurator answered $code: $(cat "$work/configure.out")"

# The configurator package: its library beside the driver's, for this very
# version of the driver, loading with what it depends on.
croot=$work/configurator
dpkg-deb -x "$configurator_deb" "$croot"
dpkg-deb -e "$configurator_deb" "$work/configurator-control"
for file in usr/lib/korvath/libtremlocfg.so usr/share/doc/korvath-tremlo-configurator/copyright; do
    [ -e "$croot/$file" ] || fail "the configurator package lacks /$file"
done
version=$(dpkg-deb -f "$deb" Version)
grep -qx "Depends: .*korvath-tremlo (= $version).*" "$work/configurator-control/control" ||
    fail "the configurator does not depend on korvath-tremlo $version"
cp "$croot/usr/lib/korvath/libtremlocfg.so" "$root/usr/lib/korvath/"
if ldd "$root/usr/lib/korvath/libtremlocfg.so" | grep 'not found'; then
    fail "the configurator library does not find its libraries"
fi
echo "check-package: the configurator package fits the driver's"

# The maintainer scripts, for real but out of the machine's way. Where the
# sandbox cannot be made, that is said plainly: nothing ran them.
code=0
"$(dirname "$0")/install-sandboxed.sh" "$deb" | tee "$work/sandbox.out" || code=$?
case $code in
0) echo "check-package: the maintainer scripts installed, removed and purged the package" ;;
77)
    why=$(sed -n 's/^install-sandboxed: skipped (\(.*\))$/\1/p' "$work/sandbox.out" | tail -n 1)
    echo "check-package: WARNING: the maintainer scripts were NOT tested" \
        "(the sandboxed install was skipped: ${why:-no reason given})" >&2
    ;;
*) fail "installing the package failed" ;;
esac
