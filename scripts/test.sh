#!/usr/bin/env bash
# Sets up, builds and runs every test: the dev build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Debian package: built, installed,
# run and purged (tests/package/package_test.sh, as root or with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# The Asterisk end-to-end tests use the cached build (made now, once, when the source archives
# are beside the project), or an asterisk on the PATH; without either they are skipped.
scripts/asterisk.sh >/dev/null || echo "no Asterisk: its end-to-end tests will be skipped"
for preset in dev sanitize; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
echo "== package"
tests/package/package_test.sh
