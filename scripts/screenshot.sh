#!/usr/bin/env bash
# Takes docs/tessaline.png: the window mid-cycle ("Calling"), on a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" != "--inside" ]]; then
    scripts/setup.sh screenshot
    cmake --preset dev >/dev/null
    cmake --build --preset dev --target tessaline
    exec xvfb-run -a -s "-screen 0 640x480x24 -noreset" "$0" --inside
fi

# shellcheck source=../tests/program/start_button.env
source tests/program/start_button.env
runtime=$(mktemp -d)
trap 'kill $pid 2>/dev/null; rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime TESSALINE_CTI=sim:ring=100,answer=100,trace=$runtime/trace \
    build/dev/ui/tessaline &
pid=$!
window=$(timeout 30 xdotool search --sync --all --onlyvisible --pid $pid --name '^Tessaline$' | head -n 1)
# Connected once the first paint is on screen; then Start dials, and the line rings and answers.
timeout 30 bash -c "until grep -q login '$runtime/trace' 2>/dev/null; do sleep 0.1; done"
xdotool mousemove --window "$window" "$START_BUTTON_X" "$START_BUTTON_Y" click 1
timeout 30 bash -c "until grep -q dial '$runtime/trace' 2>/dev/null; do sleep 0.1; done"
sleep 0.5 # rung (100 ms) and answered (100 ms more): "Calling"
import -window "$window" docs/tessaline.png
echo "wrote docs/tessaline.png"
