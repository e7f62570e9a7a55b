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
# wait_for SECONDS COMMAND...: true once the command succeeds, false when time runs out.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}
# window_of SECONDS SEARCH...: prints the first window that `xdotool search SEARCH...` finds,
# once there is one; false when time runs out. Each look is a search of its own: a window that
# goes while xdotool reads it (a program, or Wine, makes and destroys some of its own as it
# starts) ends that search with an X error (BadWindow), which a waiting search (--sync) would
# not outlive.
window_of() {
    local deadline=$((SECONDS + $1)) found
    shift
    until found=$(xdotool search "$@" 2>/dev/null | head -n 1) && [[ -n $found ]]; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
    echo "$found"
}
