#!/usr/bin/env bash
# Builds the Debian package build/package/tessaline_VERSION_ARCH.deb: a release build with
# Debian's own compiler and linker flags (hardening included), packed by CPack. Prints the
# package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake --preset package \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build --preset package
rm -f build/package/tessaline_*.deb
(cd build/package && cpack >/dev/null)
ls build/package/tessaline_*.deb
