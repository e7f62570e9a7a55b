#!/usr/bin/env bash
# Builds the Windows installer build/windows/tessaline-VERSION-win64.exe and a zip of the same
# files beside it (build/windows/tessaline-VERSION-win64.zip), cross-built on this Debian machine
# (the windows preset; the first run builds the Windows Qt too, which takes about half an hour).
# Prints the two paths last.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh windows
scripts/qt-windows.sh >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows
rm -f build/windows/tessaline-*-win64.exe build/windows/tessaline-*-win64.zip
(cd build/windows && cpack >/dev/null)
ls build/windows/tessaline-*-win64.exe build/windows/tessaline-*-win64.zip
