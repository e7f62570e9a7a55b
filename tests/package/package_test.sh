#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it with apt-get as a user would
# (so that its dependencies resolve), runs what it installed, and purges it again: the set of
# installed packages ends as it began. Needs root, or sudo.
#   tests/package/package_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

# shellcheck source=../support/checks.sh
source tests/support/checks.sh

# Under xvfb-run: starts the installed program the way the desktop entry does, on the simulated
# service, and ends it with SIGTERM.
if [[ "${1:-}" == "--window" ]]; then
    exec_line=$2
    trace=$3
    runtime=$(mktemp -d)
    XDG_RUNTIME_DIR=$runtime TESSALINE_CTI=sim:trace=$trace $exec_line &
    pid=$!
    if window_of 20 --onlyvisible --pid $pid --name '^Tessaline$' >/dev/null; then
        ok "the window appears"
    else
        fail "no window within 20 s"
    fi
    # The close sequence is only complete once the service has been logged in to.
    timeout 20 bash -c "until grep -q '^login$' '$trace' 2>/dev/null; do sleep 0.05; done" || true
    kill -TERM $pid || true
    status=0
    wait $pid || status=$?
    rm -rf "$runtime"
    check "SIGTERM ends it with status 0 (got $status)" test $status -eq 0
    check "its close sequence runs: open, login, logout, close" \
        test "$(cat "$trace" 2>/dev/null)" == $'open\nlogin\nlogout\nclose'
    exit $((failed > 0))
fi

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"
# Waits for another apt-get on the machine rather than failing at once.
apt_get() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o=Dpkg::Use-Pty=0 -o=DPkg::Lock::Timeout=600 "$@"; }

if [[ $(dpkg-query -W -f='${Status}' tessaline 2>/dev/null) == *" installed" ]]; then
    echo "package test: tessaline is installed already; purge it first (apt-get purge tessaline)" >&2
    exit 1
fi

deb=./$(scripts/package.sh | tail -n 1)
version=$(dpkg-deb -f "$deb" Version)
echo "== $deb"

work=$(mktemp -d)
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | sed -n 's/^ii  //p' | sort; }
installed >"$work/before"
# What the install is about to pull in besides the package: only these are purged afterwards,
# never a package that something else on the machine installs meanwhile.
apt-get -s install "$deb" 2>/dev/null | sed -n 's/^Inst \([^ :]*\).*/\1/p' | grep -vx tessaline \
    | sort | comm -23 - "$work/before" >"$work/pulled-in" || true
cleanup() {
    apt_get purge tessaline >/dev/null 2>&1 || true
    mapfile -t pulled < <(installed | comm -12 "$work/pulled-in" -)
    ((${#pulled[@]} == 0)) || apt_get purge "${pulled[@]}" >/dev/null 2>&1 || true
}
trap 'cleanup; rm -rf "$work"' EXIT

echo "== lintian"
lintian_status=0
lintian --fail-on error --display-info "$deb" >"$work/lintian" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian" || true
check "lintian finds no error ($(grep -c '^W:' "$work/lintian") warnings)" test $lintian_status -eq 0

echo "== install"
check "apt-get installs the package" apt_get install "$deb"
check "the desktop entry runs the installed binary" test "$(command -v tessaline)" == /usr/bin/tessaline
desktop=/usr/share/applications/io.github.tessaline.Tessaline.desktop
metainfo=/usr/share/metainfo/io.github.tessaline.Tessaline.metainfo.xml
for file in /usr/bin/tessaline /usr/share/man/man1/tessaline.1.gz "$desktop" "$metainfo" \
    /usr/share/icons/hicolor/scalable/apps/io.github.tessaline.Tessaline.svg \
    /usr/share/doc/tessaline/copyright; do
    check "installs $file" test -s "$file"
done
check "desktop-file-validate accepts the desktop entry" desktop-file-validate "$desktop"
check "appstreamcli accepts the metadata" appstreamcli validate --no-net "$metainfo"
check "the metadata names release $version" grep -q "<release version=\"$version\"" "$metainfo"
check "the copyright file is machine-readable and names MIT" \
    grep -q '^License: MIT$' /usr/share/doc/tessaline/copyright
check "man finds the page" test "$(man -w tessaline)" == /usr/share/man/man1/tessaline.1.gz
man_text=$(MANWIDTH=80 man --warnings tessaline 2>"$work/man-warnings")
check "man renders it without warnings" test ! -s "$work/man-warnings"
for word in TESSALINE_CTI TESSALINE_CALL_LOG TESSALINE_METRICS 'baresip:HOST:PORT' \
    'ami:USER@HOST:PORT' tessaline.lock tessaline-NAME.lock tessaline@.service SIGTERM \
    'EXIT STATUS' 'Call dulation'; do
    check "the man page covers $word" grep -qF -- "$word" <<<"$man_text"
done

echo "== the line probe's service unit"
check "installs the template unit" test -s /lib/systemd/system/tessaline@.service
check "installs the example settings and the alert rules" \
    test -s /usr/share/doc/tessaline/example.env -a -s /usr/share/tessaline/tessaline-rules.yml
check "systemd-analyze verify accepts tessaline@probe.service" \
    systemd-analyze verify tessaline@probe.service
check "its unit runs the probe headless under its name" \
    grep -qx 'ExecStart=/usr/bin/tessaline --headless --instance %i $OPTIONS' \
    /lib/systemd/system/tessaline@.service

# Qt Network comes with the control connection's module, loaded as a provider first connects:
# refused by a closed port, not by a module it cannot find.
said=$(XDG_RUNTIME_DIR=$(mktemp -d) TESSALINE_CTI=baresip:127.0.0.1:9 /usr/bin/tessaline --headless 2>&1 || true)
check "the installed program loads its network module to connect" \
    grep -q "cannot reach baresip's control port at 127.0.0.1:9: Connection refused" <<<"$said"
check "it has no Qt Network before that" \
    sh -c '! ldd /usr/bin/tessaline | grep -q libQt6Network'

echo "== command line of /usr/bin/tessaline"
check "its command line" tests/program/command_line_test.sh /usr/bin/tessaline "$version"

echo "== the window, started as its desktop entry says"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
# From a random display number up: a server shutting down on a low, much used number could
# still take that number's socket away from a new one.
if xvfb-run -a -n $((1000 + RANDOM % 9000)) -s "-screen 0 640x480x24 -noreset" "$0" --window "$exec_line" "$work/trace"; then
    ok "the window runs and closes"
else
    fail "the window runs and closes"
fi

echo "== purge"
check "apt-get purges the package" apt_get purge tessaline
check "nothing of it is left" test ! -e /usr/bin/tessaline -a ! -e /usr/share/doc/tessaline
cleanup
check "what the install pulled in ($(wc -l <"$work/pulled-in") packages) is gone again" \
    test -z "$(installed | comm -12 "$work/pulled-in" -)"
check "no package that was installed before is gone" test -z "$(installed | comm -13 - "$work/before")"

echo "package: $passed passed, $failed failed"
((failed == 0))
