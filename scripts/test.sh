#!/usr/bin/env bash
# Sets up, builds and runs every test: the format check, the dev build, the cycle timer's
# contract on the portable timer, the dev tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the Debian package: built, installed, run and purged
# (tests/package/package_test.sh, as root or with sudo), then the Windows build under Wine: its
# tests, and its installer installed, run and uninstalled (tests/windows/windows_test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh windows

# Each stage's start, in minutes and seconds since this script began.
stage() { printf '== %s (at %d:%02d)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }

# The Windows Qt, when it is not cached yet, is the longest build of all. It is built beside the
# Linux stages, at the lowest priority, so that it takes only the time they leave a core idle
# (their tests wait on timers and peers much of the time); the Windows stage waits for it. When
# an earlier stage fails, it goes on to its end, so that the next run finds it built.
qt_build=
if ! scripts/qt-windows.sh --cached >/dev/null; then
    nice -n 19 scripts/qt-windows.sh >/dev/null &
    qt_build=$!
fi

stage format
mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null \
    || find engine telephony ui tests bench -name '*.cpp' -o -name '*.h')
if ! clang-format --dry-run -Werror "${sources[@]}"; then
    echo "format: run clang-format -i on the files above" >&2
    exit 1
fi
echo "${#sources[@]} files formatted"

# The Asterisk end-to-end tests use the cached build (made now, once, when the source archives
# are beside the project), or an asterisk on the PATH; without either they are skipped.
scripts/asterisk.sh >/dev/null || echo "no Asterisk: its end-to-end tests will be skipped"

for preset in dev portable-timer sanitize; do
    stage "$preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
stage package
tests/package/package_test.sh
stage windows
if [[ -n $qt_build ]] && ! wait "$qt_build"; then
    echo "windows: the Windows Qt did not build (its log is named above)" >&2
    exit 1
fi
tests/windows/windows_test.sh
stage "all passed"
