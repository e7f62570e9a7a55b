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
# shellcheck source=wine.sh
source "$(dirname "$0")/wine.sh"

console=false
if [[ $1 == --console ]]; then
    console=true
    shift
fi
qt=$1
export WINEPREFIX=$2
shift 2

wine_environment
wine_dll_path "$qt"
wine_test_prefix

if ! $console; then
    exec wine "$@"
fi
# The program's output is sent back past the terminal, to the descriptors this script was
# given.
wine_exec_on_terminal '>&3 2>&4 3>&- 4>&-' "$@" 3>&1 4>&2 </dev/null >/dev/null
