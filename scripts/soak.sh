#!/usr/bin/env bash
# Soak: 10 000 cycles at 0.1 s (about half an hour) on the simulated service with random
# far-end hang-ups, under AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
#   scripts/soak.sh [CYCLES]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize --target soak
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS="suppressions=$PWD/tests/soak/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
exec build/sanitize/tests/soak/soak "${1:-10000}"
