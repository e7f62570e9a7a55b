#!/usr/bin/env bash
# Runs a tessaline binary's command line as a user would, with no display at all: --help and
# --version answer and exit 0; anything Qt does not take for itself is refused with the usage
# on standard error and status 2 (those cases name Qt's offscreen platform, since Qt needs one
# before the leftovers can be told apart).
#   command_line_test.sh BINARY VERSION
set -uo pipefail
binary=$1
version=$2

out=$(mktemp)
err=$(mktemp)
runtime=$(mktemp -d)
trap 'rm -rf "$out" "$err" "$runtime"' EXIT
passed=0
failed=0

# expect STATUS STDOUT_REGEX STDERR_REGEX ARGS...: an empty regex means the stream stays empty.
expect() {
    local status=$1 stdout=$2 stderr=$3
    shift 3
    # A binary that ignored the arguments would open its window and wait: the timeout ends it.
    timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" \
        "$binary" "$@" >"$out" 2>"$err"
    local got=$?
    local why=()
    ((got == status)) || why+=("exit status $got, not $status")
    if [[ -z $stdout ]]; then [[ ! -s $out ]] || why+=("stdout not empty"); else
        grep -Pzq -- "$stdout" "$out" || why+=("stdout does not match /$stdout/"); fi
    if [[ -z $stderr ]]; then [[ ! -s $err ]] || why+=("stderr not empty"); else
        grep -Pzq -- "$stderr" "$err" || why+=("stderr does not match /$stderr/"); fi
    if ((${#why[@]})); then
        failed=$((failed + 1))
        echo "FAIL: tessaline $*: ${why[*]}"
        sed 's/^/  stdout: /' "$out"
        sed 's/^/  stderr: /' "$err"
    else
        passed=$((passed + 1))
        echo "ok: tessaline $*"
    fi
}

usage='Usage: tessaline \[--help \| --version\]\n(.+\n)*.*TESSALINE_CTI(.+\n)*.*man tessaline'
expect 0 "^$usage" '' --help
expect 0 "^tessaline ${version//./\\.}\n\$" '' --version
# The first of the two wins wherever it stands, even among arguments that would be refused.
expect 0 '^tessaline ' '' --bogus --version --help
expect 2 '' "^tessaline: unknown argument '--bogus'\n$usage" -platform offscreen --bogus
expect 2 '' "^tessaline: unknown argument 'extra'\n$usage" -platform offscreen -style Fusion extra

echo "$passed passed, $failed failed"
((failed == 0))
