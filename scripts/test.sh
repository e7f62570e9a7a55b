#!/usr/bin/env bash
# Sets up, builds and runs every test: the dev build, then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Debian package: built, installed,
# run and purged (tests/package/package_test.sh, as root or with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
for preset in dev sanitize; do
    echo "== $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done
echo "== package"
tests/package/package_test.sh
