#!/usr/bin/env bash
# Takes docs/tessaline.png: the window mid-cycle ("Calling"), on a virtual X display.
# Needs a dev build (scripts/run.sh or scripts/test.sh makes one).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" != "--inside" ]]; then
    scripts/setup.sh
    command -v import >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq imagemagick >/dev/null
    exec xvfb-run -a -s "-screen 0 640x480x24" "$0" --inside
fi

runtime=$(mktemp -d)
trap 'kill $pid 2>/dev/null; rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR=$runtime TESSALINE_CTI=sim:ring=100,answer=100 build/dev/ui/tessaline &
pid=$!
window=$(timeout 10 xdotool search --sync --all --onlyvisible --pid $pid --name '^Tessaline$' | head -n 1)
sleep 0.5
xdotool mousemove --window "$window" 88 148 click 1 # Start
sleep 0.5                                           # dialled, rung and answered: "Calling"
import -window "$window" docs/tessaline.png
echo "wrote docs/tessaline.png"
