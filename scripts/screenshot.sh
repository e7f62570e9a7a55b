#!/usr/bin/env bash
# Takes docs/tessaline.png: the window mid-cycle ("Calling"), on a virtual X display; then,
# some calls later, docs/tessaline-calls.png: the Calls window.
#   scripts/screenshot.sh           the Linux build
#   scripts/screenshot.sh windows   the Windows build under Wine: docs/tessaline-windows.png and
#                                   docs/tessaline-calls-windows.png
set -euo pipefail
cd "$(dirname "$0")/.."

windows=false
if [[ "${1:-}" == windows ]]; then
    windows=true
    scripts/setup.sh screenshot windows
    scripts/qt-windows.sh >/dev/null
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target tessaline
elif [[ "${1:-}" != "--inside" ]]; then
    scripts/setup.sh screenshot
    cmake --preset dev >/dev/null
    cmake --build --preset dev --target tessaline
    exec xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$0" --inside
fi

# shellcheck source=../tests/program/start_button.env
source tests/program/start_button.env
runtime=$(mktemp -d)
if $windows; then
    # shellcheck source=wine.sh
    source scripts/wine.sh
    trap 'wine_stop "$runtime/wine"; wine_display_end; rm -rf "$runtime"' EXIT
    wine_display 1024x768x24
    # A Wine prefix of its own, whose first program has the display (scripts/wine-run.sh makes
    # it). Text is drawn by FreeType: Qt's Windows font engines draw none in a field under Wine.
    TESSALINE_CTI="sim:ring=100,answer=100,trace=Z:${runtime//\//\\}\\trace" \
        scripts/wine-run.sh "$(scripts/qt-windows.sh --cached)" "$runtime/wine" \
        build/windows/tessaline.exe -platform windows:fontengine=freetype &
    output=docs/tessaline-windows.png
    calls_output=docs/tessaline-calls-windows.png
    # Wine's process for the program is not always the one started here.
    owner=()
else
    trap 'kill $pid 2>/dev/null; rm -rf "$runtime"' EXIT
    XDG_RUNTIME_DIR=$runtime TESSALINE_CTI=sim:ring=100,answer=100,trace=$runtime/trace \
        build/dev/ui/tessaline &
    output=docs/tessaline.png
    calls_output=docs/tessaline-calls.png
    owner=(--pid $!)
fi
pid=$!
window=$(timeout 90 xdotool search --sync --all --onlyvisible "${owner[@]}" --name '^Tessaline$' | head -n 1)
# Connected once the first paint is on screen; then Start dials, and the line rings and answers.
timeout 30 bash -c "until grep -q login '$runtime/trace' 2>/dev/null; do sleep 0.1; done"
xdotool mousemove --window "$window" "$START_BUTTON_X" "$START_BUTTON_Y" click 1
timeout 30 bash -c "until grep -q dial '$runtime/trace' 2>/dev/null; do sleep 0.1; done"
sleep 0.5 # rung (100 ms) and answered (100 ms more): "Calling"
import -window "$window" "$output"
echo "wrote $output"

# Some calls later, the Calls window, opened with a click on the status line.
timeout 60 bash -c "until [ \$(grep -c dial '$runtime/trace') -ge 12 ]; do sleep 0.2; done"
xdotool mousemove --window "$window" "$STATUS_LINE_X" "$STATUS_LINE_Y" click 1
calls=$(timeout 30 xdotool search --sync --all --onlyvisible "${owner[@]}" --name '^Calls$' | head -n 1)
sleep 0.5 # painted
import -window "$calls" "$calls_output"
echo "wrote $calls_output"
