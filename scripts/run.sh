#!/usr/bin/env bash
# Sets up, builds and runs Tessaline on the built-in simulated CTI service
# (or on the service that TESSALINE_CTI names). Builds the program only, not the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target tessaline
exec build/dev/ui/tessaline "$@"
