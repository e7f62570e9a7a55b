#!/usr/bin/env bash
# Sets up, builds and runs Tessaline on the built-in simulated CTI service
# (or on the service that TESSALINE_CTI names). Builds the program only, not the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh run
# The release preset builds no tests, so nothing only the tests need is installed or found.
cmake --preset release >/dev/null
cmake --build --preset release --target tessaline
exec build/release/ui/tessaline "$@"
