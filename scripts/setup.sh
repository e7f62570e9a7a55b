#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tessaline needs.
# Idempotent, and quiet when everything is already present.
#   scripts/setup.sh [GROUP...]   optional groups: bench (benchmarks and fuzzers), tidy
#                                 (the clang-tidy preset), screenshot (scripts/screenshot.sh),
#                                 windows (the Windows Qt, build, installer and Wine tests)
#   scripts/setup.sh run          only what building and running the program needs
set -euo pipefail

# Building and running the program, on the simulated line or a real baresip.
run_packages=(build-essential cmake qt6-base-dev libgl-dev fonts-dejavu-core baresip-core)
packages=(
    build-essential cmake
    qt6-base-dev libgl-dev
    # the window tests queue input through Qt's window-system interface
    qt6-base-private-dev
    libgtest-dev libgmock-dev
    locales fonts-dejavu-core
    xvfb xauth xdotool x11-utils
    baresip-core
    # SIPp: the end-to-end tests' far end that answers and sends no audio
    sip-tester
    # the metrics tests: a real node exporter read by a real Prometheus, queried with curl and
    # jq; promtool (in prometheus) checks the alert rules; systemd-analyze verifies the unit
    prometheus prometheus-node-exporter curl jq systemd
    dpkg-dev file lintian man-db desktop-file-utils appstream
    clang-format
    # building Asterisk for the end-to-end tests (scripts/asterisk.sh)
    libedit-dev libjansson-dev libxml2-dev libxslt1-dev uuid-dev libsqlite3-dev libssl-dev
    bzip2 xz-utils
)
for group in "$@"; do
    case "$group" in
        run) packages=("${run_packages[@]}") ;;
        # SIPp (sip-tester, in the base list) is also the benchmarks' reference for the cycle
        # on the wire.
        bench) packages+=(clang libclang-rt-14-dev) ;;
        tidy) packages+=(clang-tidy) ;;
        screenshot) packages+=(imagemagick) ;;
        # The mingw-w64 cross compiler with POSIX threads, which Qt's threading needs; the host
        # moc, rcc and uic come from qt6-base-dev-tools (the same Qt version); Wine runs the
        # tests and the installer; NSIS makes the installer; googletest's sources are built with
        # the cross compiler; rsvg-convert and icotool draw the program's icon.
        windows)
            packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 ninja-build
                qt6-base-dev-tools wine wine64 nsis googletest librsvg2-bin icoutils)
            ;;
        *)
            echo "setup: unknown group '$group' (run, bench, tidy, screenshot, windows)" >&2
            exit 2
            ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]]; then
        missing+=("$p")
    fi
done
# The number-reading tests also run under a comma-decimal locale.
need_locale=0
if [[ " $* " != *" run "* ]]; then
    locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' || need_locale=1
fi

if ((${#missing[@]} == 0 && need_locale == 0)); then
    exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
        echo "setup: installing ${missing[*]:-the de_DE.UTF-8 locale} needs root, and there is no sudo: run scripts/setup.sh once as root (su -c '$0${*:+ $*}'), or install sudo" >&2
        exit 1
    fi
    sudo="sudo"
fi

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    # Another apt-get on the machine is waited for, not a reason to fail.
    lock=(-o DPkg::Lock::Timeout=600)
    $sudo apt-get "${lock[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

if ((need_locale)); then
    echo "setup: generating the de_DE.UTF-8 locale"
    $sudo sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
fi
