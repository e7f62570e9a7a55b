#!/usr/bin/env bash
# Prints the prefix of a Qt for Windows (with a GoogleTest beside it) for the windows preset,
# cross-building it first when needed.
#
#   scripts/qt-windows.sh            build from ../shared/third_party when not cached, then print
#   scripts/qt-windows.sh --cached   print only what is already there; never build
#
# Debian ships Qt 6 for Linux only, so its own Qt base source (the version of the host tools in
# qt6-base-dev-tools) is cross-built with mingw-w64 and cmake/windows-toolchain.cmake. Nothing
# is downloaded: the source archives lie beside the project, and the rest comes from Debian's
# packages (scripts/setup.sh windows). The build goes into a cache outside the clone, keyed by
# the archives, the configure flags and the compilers, so every clone and later run reuses it.
# It takes about half an hour on two cores. Prints nothing and exits 1 when there is no Qt to be
# had.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=third_party.sh
source "$root/scripts/third_party.sh"
build=yes
[[ "${1:-}" == "--cached" ]] && build=no

orig="$third/qt6-base_6.4.2+dfsg.orig.tar.xz"
debian="$third/qt6-base_6.4.2+dfsg-10.debian.tar.xz"
triple=x86_64-w64-mingw32

# Everything off that the program and its tests do not use: a quicker build and fewer DLLs to
# ship. direct2d stays on: without it Qt 6.4 leaves out the DirectWrite font database that the
# Windows platform plugin still uses, and the plugin does not link.
flags=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DINPUT_opengl=no -DFEATURE_direct2d1_1=OFF
)
for feature in sql dbus printsupport concurrent xml opengl vulkan openssl schannel ssl icu zstd \
    brotli glib libproxy gssapi jpeg gif pdf qmake; do
    flags+=("-DFEATURE_$feature=OFF")
done
# The widgets, documents, formats and network layers that neither the window nor a coming calls
# list (a table view with sorting, a filter box, the clipboard and tooltips) uses. Each one off
# is a part of the build that is not compiled: about 130 of the 970 compiler runs. With tablet
# events off, the Windows plugin no longer needs the tablet header that Debian's source leaves
# out for its licence. Two stay that look unused: XPM images, as drag and drop (without which
# the widgets do not build) draws its cursors from them, and the input dialog, which the Windows
# style includes.
for feature in calendarwidget colordialog columnview commandlinkbutton datawidgetmapper \
    datetimeedit dial dockwidget errormessage filedialog filesystemmodel fontcombobox fontdialog \
    fscompleter graphicseffect graphicsview keysequenceedit lcdnumber listwidget \
    mdiarea progressdialog splashscreen syntaxhighlighter tablewidget textbrowser toolbox \
    treewidget undoview wizard style_fusion style_stylesheet whatsthis \
    movie textodfwriter textmarkdownreader textmarkdownwriter image_heuristic_mask undocommand \
    undogroup undostack systemtrayicon sessionmanager tabletevent desktopservices raster_fp \
    imageformat_ppm imageformat_xbm ico \
    mimetype islamiccivilcalendar jalalicalendar hijricalendar sharedmemory systemsemaphore \
    transposeproxymodel concatenatetablesproxymodel filesystemwatcher \
    http networkdiskcache dnslookup socks5 networkproxy topleveldomain sspi localserver tuiotouch; do
    flags+=("-DFEATURE_$feature=OFF")
done
# Qt's own copies of the libraries, built in: there are no Windows ones on this machine.
for library in zlib pcre2 freetype harfbuzz png jpeg doubleconversion textmarkdownreader libb2; do
    flags+=("-DFEATURE_system_$library=OFF")
done

if [[ ! -f "$orig" || ! -f "$debian" ]]; then
    echo "qt-windows: no Qt source archives in $third" >&2
    exit 1
fi

# Raise when the build below, or the compiler settings in the toolchain file, change.
recipe=1
versions() {
    dpkg-query -W -f='${Package} ${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
        qt6-base-dev-tools googletest 2>/dev/null || true
}
key=$( (cat "$orig" "$debian" && echo "$recipe ${flags[*]}" && versions) | sha256sum | cut -c1-16)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tessaline/qt-windows-$key"

if [[ -f "$cache/.complete" ]]; then
    echo "$cache"
    exit 0
fi
[[ $build == yes ]] || exit 1

for tool in $triple-g++-posix ninja; do
    command -v "$tool" >/dev/null || {
        echo "qt-windows: $tool is missing: run scripts/setup.sh windows" >&2
        exit 1
    }
done

# Run by cached_build in its empty $work folder; the first failing step ends it.
steps() {
    # The prefix records the toolchain file's path (Qt's qt.toolchain.cmake), so a copy lives
    # in the cache, where it stays as long as the prefix does.
    cp "$root/cmake/windows-toolchain.cmake" "$cache/windows-toolchain.cmake"
    # Within this build the toolchain file must not ask this script where Qt is.
    export TESSALINE_WINDOWS_QT="$cache"
    # GoogleTest from Debian's sources, for the Windows build of the tests; first,
    # as it is quick and shows a toolchain fault at once.
    cmake -G Ninja -S /usr/src/googletest -B "$work/googletest" \
        -DCMAKE_TOOLCHAIN_FILE="$cache/windows-toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$cache" \
        -DCMAKE_BUILD_TYPE=Release
    cmake --build "$work/googletest" --parallel 2
    cmake --install "$work/googletest"

    tar -xJf "$orig" -C "$work"
    tar -xJf "$debian" -C "$work"
    src="$work/qtbase-everywhere-src-6.4.2"
    # Debian's security fixes; its other patches are about Linux packaging.
    for patch in "$work"/debian/patches/cve-*; do
        patch -d "$src" -p1 --forward <"$patch"
    done
    cmake -G Ninja -S "$src" -B "$work/qt" \
        -DCMAKE_TOOLCHAIN_FILE="$cache/windows-toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$cache" \
        "${flags[@]}"
    cmake --build "$work/qt" --parallel 2
    cmake --install "$work/qt"
    # How long each file took to build, for whoever looks at where the time goes.
    cp "$work/qt/.ninja_log" "$cache/ninja.log"
}

cached_build qt-windows "$cache" "about half an hour on two cores" steps
echo "$cache"
