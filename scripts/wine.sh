# The Wine set-up that scripts/wine-run.sh, tests/windows/windows_test.sh and
# scripts/screenshot.sh share. Sourced; the functions work on the exported WINEPREFIX unless
# they take a prefix.
# shellcheck shell=bash

# wine_environment: Wine's settings for running a program without a person at the machine,
# each kept when the caller has set it already.
wine_environment() {
    export WINEDEBUG=${WINEDEBUG:--all}
    # No Mono and no Gecko: nothing here needs .NET or HTML, and their prompts would wait forever.
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
}

# wine_dll_path QT_PREFIX: a program of the Windows build finds its DLLs on the Wine PATH: the
# Windows Qt's and the cross compiler's.
wine_dll_path() {
    local gcc_dlls mingw_dlls
    gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
    mingw_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
    export WINEPATH="$1/bin;$gcc_dlls;$mingw_dlls"
}

# wine_new_prefix: makes the prefix WINEPREFIX names. A prefix whose first program ran without
# a display cannot show windows until its server restarts: make it on the display that its
# windows will be shown on.
wine_new_prefix() {
    wineboot -i >/dev/null 2>&1
}

# wine_set_variable NAME VALUE: Wine hands no QT_* variable on to a Windows program: such
# settings go in the prefix, as a Windows user's own environment variables. The registry
# reaches the disk when the server ends (wineserver -w).
wine_set_variable() {
    wine reg add 'HKCU\Environment' /v "$1" /d "$2" /f >/dev/null 2>&1
}

# wine_test_prefix: the prefix WINEPREFIX names, made on first use for the programs of the
# Windows build. ctest runs two at a time, and the discovery of several test programs at once:
# one makes the prefix, the others wait for it.
wine_test_prefix() {
    [[ -f "$WINEPREFIX/.tessaline-ready" ]] && return
    mkdir -p "$WINEPREFIX"
    exec 8>"$WINEPREFIX.lock"
    flock 8
    if [[ ! -f "$WINEPREFIX/.tessaline-ready" ]]; then
        wine_new_prefix
        # The offscreen platform of the widget tests finds no fonts of its own on Windows, and
        # Qt's messages would go to the Windows debugger instead of standard error.
        wine_set_variable QT_QPA_FONTDIR 'Z:\usr\share\fonts\truetype\dejavu'
        wine_set_variable QT_FORCE_STDERR_LOGGING 1
        wineserver -w
        touch "$WINEPREFIX/.tessaline-ready"
    fi
    exec 8>&-
}

# wine_stop PREFIX: ends every Wine process of that prefix and its server, if any runs. Between
# two parts of a test, too: a server restarted makes a prefix that ran a program without a
# display able to show windows again.
wine_stop() {
    WINEPREFIX=$1 wineserver -k 2>/dev/null || true
}

# wine_exec_on_terminal REDIRECTIONS PROGRAM [ARGUMENT...]: replaces this shell (run it last, or
# in a subshell such as one started with &) with `wine PROGRAM ARGUMENT...` on a
# pseudo-terminal of its own, the console a Command Prompt would give it: under Wine only a
# program whose input is a terminal has a console that takes Ctrl+C and Ctrl+Break. What is
# typed comes from this shell's input; what the console shows goes to this shell's output.
# REDIRECTIONS (shell text) apply to the program, to send its output past the console. The
# status is the program's.
wine_exec_on_terminal() {
    local redirections=$1 command
    shift
    printf -v command '%q ' wine "$@"
    exec script --quiet --return --command "exec $command $redirections" /dev/null
}

# wine_display SCREEN: starts a virtual X display (Xvfb, SCREEN such as 800x600x24) on a free
# number from a random one up, as the other display tests choose theirs, exports DISPLAY and
# waits until it answers; wine_display_pid is its process. Wine needs one even for a program
# that shows no window: with no display Wine has no window driver, and now and again refuses a
# program the hidden window that Qt's event loop needs. -noreset: the server does not reset
# each time its last client leaves, between one Wine program and the next.
wine_display() {
    local display=$((1000 + RANDOM % 9000)) deadline=$((SECONDS + 20))
    while [[ -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
    Xvfb ":$display" -noreset -screen 0 "$1" -nolisten tcp >/dev/null 2>&1 &
    wine_display_pid=$!
    export DISPLAY=:$display
    until xdpyinfo >/dev/null 2>&1; do
        if ((SECONDS >= deadline)); then
            echo "wine: Xvfb did not start on :$display" >&2
            return 1
        fi
        sleep 0.1
    done
}

# wine_display_end: stops the display wine_display started.
wine_display_end() {
    [[ -n ${wine_display_pid:-} ]] || return 0
    kill "$wine_display_pid" 2>/dev/null || true
    wait "$wine_display_pid" 2>/dev/null || true
}
