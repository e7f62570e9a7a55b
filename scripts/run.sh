#!/usr/bin/env bash
# Sets up, builds and runs Tessaline on the built-in simulated CTI service
# (or on the service that TESSALINE_CTI names).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
if [[ ! -x build/dev/ui/tessaline ]]; then
    echo "run: the window is not built yet; only the engine and its tests exist" >&2
    exit 1
fi
exec build/dev/ui/tessaline "$@"
