#!/usr/bin/env bash
# The Windows stage of scripts/test.sh, all under Wine: builds the Windows Qt when its cache
# has none, then the windows build with its installer and zip (scripts/package-windows.sh);
# runs the unit and widget tests of that build; then, in a fresh Wine prefix of this test's own
# on a virtual display, installs the installer silently, runs the installed program's command
# line and two headless runs on a console (one to its last call, one ended by Ctrl+C), shows its
# window on the simulated service (Start; a call answered; closed with Alt+F4, and once more by
# the end of the session, each giving logout and close in the simulator's trace), and
# uninstalls it, after which nothing of it is left.
#   tests/windows/windows_test.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

# shellcheck source=../support/checks.sh
source tests/support/checks.sh
# shellcheck source=../../scripts/wine.sh
source scripts/wine.sh

scripts/setup.sh windows
echo "== Qt for Windows"
scripts/qt-windows.sh

echo "== windows build, installer and zip"
# The build's output is shown as it comes; a build that fails ends the stage here, rather than
# as a run of tests that cannot start.
package_out=$(mktemp)
scripts/package-windows.sh | tee "$package_out"
mapfile -t packages < <(tail -n 2 "$package_out")
rm -f "$package_out"
installer=$PWD/${packages[0]}
zip=$PWD/${packages[1]}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)

work=$(mktemp -d)
tests_prefix=$PWD/build/windows/wine
# The stage's own Wine settings, whatever the caller's.
unset WINEDEBUG WINEDLLOVERRIDES
wine_environment
cleanup() {
    wine_stop "$tests_prefix"
    wine_stop "$work/prefix"
    wine_display_end
    rm -rf "$work"
}
trap cleanup EXIT
# One virtual display for the whole stage. The tests run on it too, though they show no window.
wine_display 800x600x24

echo "== unit and widget tests under Wine"
# One wineserver for the whole run, so that each test does not start its own, with the
# prefix's services up before the first test: two programs that start together on a cold
# server, while those services come up, can print their result and then never exit.
# (One already running for this prefix, kept by an earlier run, serves as well.)
WINEPREFIX=$tests_prefix wineserver -p 2>/dev/null || true
WINEPREFIX=$tests_prefix wineboot
# Each test program once, with all its cases (the tests labelled "whole"): a Wine start takes
# seconds, which one start per case would pay hundreds of times. Every case that
# `ctest --preset windows -L 'unit|widget'` runs one by one must have run.
ctest_status=0
# One at a time: a second program that started beside the first on the freshly started server
# once hung before it printed anything; one after the other they take no longer, as one of them
# takes most of the time.
ctest --preset windows -L whole --parallel 1 || ctest_status=$?
# ctest keeps every test's whole output there.
cp build/windows/Testing/Temporary/LastTest.log "$work/wine-tests.log"
wine_stop "$tests_prefix"
check "the unit and widget tests pass under Wine" test $ctest_status -eq 0
cases=$(ctest --preset windows -L 'unit|widget' -N | sed -n 's/^Total Tests: //p')
# gtest's own totals, in each program's output.
ran=$(awk '/\[==========\] [0-9]+ tests? from .* ran\./ { n += $2 } END { print n + 0 }' \
    "$work/wine-tests.log")
skipped=$(awk '/\[  SKIPPED \] [0-9]+ tests?, listed below/ { n += $4 } END { print n + 0 }' \
    "$work/wine-tests.log")
echo "windows: $ran of $cases test cases ran under Wine, $skipped of them skipped, each after why:"
grep -h -B1 '^\[  SKIPPED \] .* ms)$' "$work/wine-tests.log" | grep -v '^--$' || true
check "every test case ran under Wine" test "$ran" -eq "$cases"

echo "== the installer, in a Wine prefix of this test's own"
export WINEPREFIX=$work/prefix
# Every Wine process of this prefix, the first included, sees the display.
wine_new_prefix

install_dir="$WINEPREFIX/drive_c/Program Files/Tessaline"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tessaline"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaline'
exe='C:\Program Files\Tessaline\tessaline.exe'

check "the installer runs silently (/S)" wine "$installer" /S
wineserver -w
for file in tessaline.exe Uninstall.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll \
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll \
    styles/qwindowsvistastyle.dll licenses/Tessaline.txt licenses/LGPL-3.txt; do
    check "installs $file" test -s "$install_dir/$file"
done
check "installs no test program" test -z "$(find "$install_dir" -iname '*test*')"
check "puts Tessaline in the Start menu" test -s "$start_menu/Tessaline.lnk"
check "registers its uninstaller" wine reg query "$uninstall_key" /v UninstallString
check "the zip holds the same files" diff <(cd "$install_dir" && find . -type f ! -name Uninstall.exe | sed 's|^\./||' | sort) \
    <(cmake -E tar tf "$zip" | sed -n 's|^[^/]*/||p' | grep -v '/$' | grep . | sort)

echo "== command line of the installed tessaline.exe"
cat >"$work/installed-tessaline" <<SCRIPT
#!/bin/sh
exec wine '$exe' "\$@"
SCRIPT
chmod +x "$work/installed-tessaline"
check "its command line" tests/program/command_line_test.sh "$work/installed-tessaline" "$version" windows
# A run without a display leaves the prefix unable to show windows until its server restarts.
wine_stop "$WINEPREFIX"

# run_window TRACE CLOSE: starts the installed program on the simulated service, clicks Start,
# waits for a call to be answered and logged, then closes it with CLOSE (a function).
run_window() {
    local trace=$1 close=$2 log=$work/calls.csv
    rm -f "$trace" "$log"
    TESSALINE_CTI="sim:ring=100,answer=100,trace=$(winepath -w "$trace")" \
        TESSALINE_CALL_LOG="$(winepath -w "$log")" \
        wine "$exe" -platform windows:fontengine=freetype >"$work/window.out" 2>&1 &
    local pid=$!
    local window
    window=$(window_of 60 --onlyvisible --name '^Tessaline$') || true
    check "the window appears" test -n "$window"
    check "it logs in to the service" wait_for 30 grep -qsx login "$trace"
    # shellcheck source=../program/start_button.env
    source tests/program/start_button.env
    xdotool mousemove --window "$window" "$START_BUTTON_X" "$START_BUTTON_Y" click 1
    check "Start dials" wait_for 30 grep -qsx 'dial 10' "$trace"
    # A call logged as answered went through "Calling" and was hung up after the call duration.
    check "a call is answered, hung up and logged" wait_for 30 grep -qs ',10,answered,' "$log"
    xdotool mousemove --window "$window" "$STATUS_LINE_X" "$STATUS_LINE_Y" click 1
    local calls
    calls=$(window_of 30 --onlyvisible --name '^Calls$') || true
    check "a click on the status line opens the Calls window" test -n "$calls"
    # It has the focus now: closed, it leaves the main window and its cycle as they were.
    xdotool windowfocus "$calls" key --window "$calls" alt+F4
    check "Alt+F4 closes the Calls window" wait_for 30 bash -c "! xdotool search --onlyvisible --name '^Calls$' >/dev/null"
    xdotool windowfocus "$window"
    "$close" "$window"
    local status=0
    timeout 30 tail --pid=$pid -f /dev/null || status=124
    wait $pid || status=$?
    if [[ $close == end_session ]]; then
        # Once a program has answered the session's end, Windows may end it at any moment, and
        # Wine does (SIGKILL): what counts is that the close sequence ran first.
        check "$close ends it (got $status)" test $status -ne 124
    else
        check "$close ends it with status 0 (got $status)" test $status -eq 0
    fi
    check "$close logs out and closes the service" test "$(tail -n 2 "$trace")" == $'logout\nclose'
    check "the close sequence ran once" test "$(grep -c -x -e logout -e close "$trace")" -eq 2
}
alt_f4() { xdotool key --window "$1" alt+F4; }
end_session() { wineboot --end-session; }

# run_headless TRACE OUT ARGUMENT...: the installed program's headless run on the simulated
# service, on a console of its own (a pseudo-terminal: under Wine only a program started from a
# terminal has a console), its input from $work/console, which a test writes Ctrl+C to. Its
# standard output (the lines, the summary) goes to OUT, its live status to the console, which
# OUT.console shows. Sets headless_pid.
run_headless() {
    local trace=$1 out=$2
    shift 2
    rm -f "$trace" "$work/console"
    mkfifo "$work/console"
    # The fifo stays open for writing (descriptor 7) until the run ends: the terminal must not
    # see the end of its input first.
    exec 7<>"$work/console"
    TESSALINE_CTI="sim:ring=100,answer=100,trace=$(winepath -w "$trace")" \
        wine_exec_on_terminal ">$(printf %q "$out")" "$exe" --headless "$@" \
        <"$work/console" >"$out.raw" 2>&1 &
    headless_pid=$!
}
# headless_end OUT: waits for the run to end; answers its status. OUT.console gets what the
# console showed as text: Wine draws it with control sequences, a step right for a space kept.
headless_end() {
    local status=0
    timeout 60 tail --pid=$headless_pid -f /dev/null || status=124
    wait $headless_pid || status=$?
    exec 7>&-
    sed 's/\x1b\[1C/ /g; s/\x1b\[[0-9;?]*[a-zA-Z]//g' "$1.raw" >"$1.console"
    sed -i 's/\r$//' "$1"
    return $status
}

echo "== a headless run, on the console that started it"
run_headless "$work/trace" "$work/headless" --calls 2 --call-duration 0.5 --standby 0.1
status=0
headless_end "$work/headless" || status=$?
check "--calls 2 ends with status 0 (got $status)" test $status -eq 0
check "it prints a line per call" test "$(grep -c '^call=[12] number=10 outcome=answered ' "$work/headless")" -eq 2
check "and its summary" grep -q $'^2 calls: 2 answered \xc2\xb7 .* \xc2\xb7 0 failed, 0 allowed$' "$work/headless"
# One middle dot, in UTF-8 on the terminal: the console was given the text, not its bytes.
check "its status line reads right on the console" grep -aq $'Idle \xc2\xb7 2 of 2 calls ended' "$work/headless.console"
check "it logs out and closes the service" test "$(tail -n 2 "$work/trace")" == $'logout\nclose'

echo "== a headless run, ended by Ctrl+C"
run_headless "$work/trace" "$work/headless" --call-duration 0.5 --standby 0.1
check "it dials" wait_for 30 grep -qsx 'dial 10' "$work/trace"
printf '\003' >&7
status=0
headless_end "$work/headless" || status=$?
check "Ctrl+C ends it with status 0 (got $status)" test $status -eq 0
check "Ctrl+C logs out and closes the service" test "$(tail -n 2 "$work/trace")" == $'logout\nclose'
check "the close sequence ran once" test "$(grep -c -x -e logout -e close "$work/trace")" -eq 2
check "and still prints its summary" grep -Eq '^[0-9]+ calls?: .* 0 failed, 0 allowed$' "$work/headless"
wine_stop "$WINEPREFIX"

echo "== the window, closed with Alt+F4"
run_window "$work/trace" alt_f4
echo "== the window, closed by the end of the session (logoff, shutdown)"
run_window "$work/trace" end_session

echo "== uninstall"
check "the uninstaller runs silently (/S)" wine "$install_dir/Uninstall.exe" /S
# It copies itself away and runs from there: wait for that copy too.
wineserver -w
check "nothing of it is left in Program Files" test ! -e "$install_dir"
check "nothing of it is left in the Start menu" test ! -e "$start_menu"
check "its uninstall entry is gone" bash -c "! wine reg query '$uninstall_key' >/dev/null 2>&1"
wine_stop "$WINEPREFIX"

echo "windows: $passed passed, $failed failed"
((failed == 0))
