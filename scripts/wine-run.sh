#!/usr/bin/env bash
# Runs a program of the Windows build under Wine. The toolchain file names it as the emulator,
# so ctest and the test discovery run the Windows tests through it:
#
#   scripts/wine-run.sh [--console] QT_PREFIX WINE_PREFIX PROGRAM [ARGUMENT...]
#
# --console gives the program the console a Command Prompt would: under Wine only a program
# whose input is a terminal has a console that takes Ctrl+C and Ctrl+Break. Its input then comes
# from a pseudo-terminal of its own; its output goes where this script's goes.
#
# The Wine prefix is the build tree's own, made on first use. The program finds its DLLs on the
# Wine PATH: the Windows Qt's and the cross compiler's.
set -euo pipefail

console=false
if [[ $1 == --console ]]; then
    console=true
    shift
fi
qt=$1
export WINEPREFIX=$2
shift 2

export WINEDEBUG=${WINEDEBUG:--all}
# No Mono and no Gecko: nothing here needs .NET or HTML, and their prompts would wait forever.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
mingw_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
export WINEPATH="$qt/bin;$gcc_dlls;$mingw_dlls"

if [[ ! -f "$WINEPREFIX/.tessaline-ready" ]]; then
    mkdir -p "$WINEPREFIX"
    # ctest runs two at a time, and the discovery of several test programs at once: one makes
    # the prefix, the others wait for it.
    exec 8>"$WINEPREFIX.lock"
    flock 8
    if [[ ! -f "$WINEPREFIX/.tessaline-ready" ]]; then
        wineboot -i >/dev/null 2>&1
        # Wine hands no QT_* variable on to a Windows program: these go in the prefix. The
        # offscreen platform of the widget tests finds no fonts of its own on Windows, and
        # Qt's messages would go to the Windows debugger instead of standard error.
        wine reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /d 'Z:\usr\share\fonts\truetype\dejavu' /f >/dev/null 2>&1
        wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >/dev/null 2>&1
        # The registry reaches the disk when the server ends.
        wineserver -w
        touch "$WINEPREFIX/.tessaline-ready"
    fi
    exec 8>&-
fi

if ! $console; then
    exec wine "$@"
fi
# script(1) puts the command on a pseudo-terminal; its output is sent back past it, to the
# descriptors this script was given, and its status is the command's.
printf -v command '%q ' wine "$@"
exec script --quiet --return --command "exec $command >&3 2>&4 3>&- 4>&-" /dev/null \
    3>&1 4>&2 </dev/null >/dev/null
