#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tessaline needs.
# Idempotent, and quiet when everything is already present.
set -euo pipefail

packages=(
    build-essential cmake
    qt6-base-dev libgl-dev
    libgtest-dev libgmock-dev
    locales fonts-dejavu-core
    xvfb xauth xdotool x11-utils
    baresip-core
    dpkg-dev file lintian man-db desktop-file-utils appstream
    # building Asterisk for the end-to-end tests (scripts/asterisk.sh)
    libedit-dev libjansson-dev libxml2-dev libxslt1-dev uuid-dev libsqlite3-dev libssl-dev
    bzip2 xz-utils
)
# Extra packages for the benchmarks and fuzzers: scripts/setup.sh bench
if [[ "${1:-}" == "bench" ]]; then
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    if [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]]; then
        missing+=("$p")
    fi
done

sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    # Another apt-get on the machine is waited for, not a reason to fail.
    lock=(-o DPkg::Lock::Timeout=600)
    $sudo apt-get "${lock[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

# The number-reading tests also run under a comma-decimal locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    echo "setup: generating the de_DE.UTF-8 locale"
    $sudo sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
fi
