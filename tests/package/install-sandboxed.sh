#!/usr/bin/env bash
# Installs, removes and purges a korvath-tremlo package for real, with its
# maintainer scripts, in a private mount namespace whose /etc, /usr and /var
# are overlays: the machine itself is never changed. Checks what each step
# leaves: the service's account, its database, the registered libraries,
# status without a host; the database kept on remove and gone on purge.
# Needs root and overlay mounts; exits 77 (skipped) without them.
# Usage: install-sandboxed.sh PACKAGE.deb
set -euo pipefail

deb=$(realpath "${1:?usage: install-sandboxed.sh PACKAGE.deb}")

if [ "${KORVATH_IN_SANDBOX:-}" != 1 ]; then
    if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
        echo "install-sandboxed: skipped (needs root and unshare)"
        exit 77
    fi
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    status=0
    KORVATH_IN_SANDBOX=1 KORVATH_SANDBOX=$work \
        unshare --mount --propagation private "$0" "$deb" || status=$?
    exit "$status"
fi

fail() { echo "install-sandboxed: $*" >&2; exit 1; }
for dir in etc usr var; do
    mkdir -p "$KORVATH_SANDBOX/upper/$dir" "$KORVATH_SANDBOX/work/$dir"
    if ! mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$KORVATH_SANDBOX/upper/$dir,workdir=$KORVATH_SANDBOX/work/$dir" "/$dir" 2>/dev/null; then
        echo "install-sandboxed: skipped (overlay mounts are not allowed here)"
        exit 77
    fi
done
# A system that already has the package or its account says nothing.
if dpkg-query -W korvath-tremlo >/dev/null 2>&1 || getent passwd korvath >/dev/null; then
    echo "install-sandboxed: skipped (korvath-tremlo or the korvath account exists here)"
    exit 77
fi

# korvath-host run as root outside the package (a developer registering
# a build) keeps its registry in /etc/korvath: a package installed over it
# would ask about its configuration file. The overlay drops it; the machine
# keeps it.
rm -rf /etc/korvath
# Rebuilding the man-db index would only cost time here.
rm -f /var/lib/man-db/auto-update

db=/var/lib/korvath/korvath.db
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$KORVATH_SANDBOX/install.log" 2>&1 ||
    { cat "$KORVATH_SANDBOX/install.log" >&2; fail "dpkg -i failed"; }

getent passwd korvath >/dev/null || fail "no korvath account"
id -nG korvath | grep -qw dialout || fail "korvath is not in dialout"
[ "$(stat -c %U "$db")" = korvath ] || fail "the database does not belong to korvath"
for library in libtremlodrv.so libkcomm.so libkdebug.so; do
    grep -q "/usr/lib/korvath/$library" /etc/korvath/machine.ini ||
        fail "$library is not registered"
done
code=0
runuser -u korvath -- korvath-host --db "$db" status >"$KORVATH_SANDBOX/status" || code=$?
[ "$code" -eq 2 ] || fail "status without a host answered $code: $(cat "$KORVATH_SANDBOX/status")"
# A second configure (an upgrade or a re-run) keeps the database.
runuser -u korvath -- korvath-host --db "$db" import - <<<'{"drivers": [{"name": "Kept"}]}' >/dev/null
dpkg -i "$deb" >>"$KORVATH_SANDBOX/install.log" 2>&1 || fail "installing again failed"
runuser -u korvath -- korvath-host --db "$db" tree | grep -q '"Kept"' ||
    fail "installing again lost the configuration"

# Without --home or KORVATH_HOME the installed host keeps the drivers'
# files in the state directory, never beside itself in /usr/bin.
env -u KORVATH_HOME -u KORVATH_REGISTRY_DIR runuser -u korvath -- \
    korvath-host --db "$db" run --for 1 >"$KORVATH_SANDBOX/run.log" 2>&1 ||
    fail "the installed host did not run: $(cat "$KORVATH_SANDBOX/run.log")"
[ -f /var/lib/korvath/Kept.ini ] || fail "the driver's settings file is not in /var/lib/korvath"
[ ! -e /usr/bin/Kept.ini ] || fail "the driver's settings file went to /usr/bin"

dpkg -r korvath-tremlo >>"$KORVATH_SANDBOX/install.log" 2>&1 || fail "dpkg -r failed"
[ -f "$db" ] || fail "removing the package deleted the database"
! grep -q /usr/lib/korvath/ /etc/korvath/machine.ini || fail "removing left the libraries registered"

dpkg -P korvath-tremlo >>"$KORVATH_SANDBOX/install.log" 2>&1 || fail "dpkg -P failed"
[ ! -e /var/lib/korvath ] || fail "purging left /var/lib/korvath"
[ ! -e /etc/korvath/machine.ini ] || fail "purging left the registry hive"
echo "install-sandboxed: install, reinstall, remove and purge behave"
