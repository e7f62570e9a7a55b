# Sourced by the test scripts that run the built or installed program: each case is one check,
# counted and printed as "ok: ..." or "FAIL: ...". The script ends with
#   echo "NAME: $passed passed, $failed failed"; ((failed == 0))
# shellcheck shell=bash

passed=0
failed=0
ok() {
    passed=$((passed + 1))
    echo "ok: $*"
}
fail() {
    failed=$((failed + 1))
    echo "FAIL: $*"
}
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then ok "$what"; else fail "$what"; fi
}
