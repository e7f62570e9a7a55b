# Sourced by the scripts that build from the source archives Debian lacks. Sets `third` to
# their folder: ../shared/third_party beside the project, or, for a clone made elsewhere (as
# `git clone . /tmp/x`), the one beside the repository it was cloned from; and gives them
# cached_build.
# shellcheck shell=bash

third="$root/../shared/third_party"
if [[ ! -d $third ]]; then
    origin=$(git -C "$root" config --get remote.origin.url 2>/dev/null || true)
    if [[ -n $origin && -d $origin/../shared/third_party ]]; then
        third=$(cd "$origin/../shared/third_party" && pwd)
    fi
fi

# cached_build NAME CACHE HOW_LONG STEPS: runs the function STEPS once to build into the folder
# CACHE, and answers 0 once CACHE is complete, now or from before. STEPS runs in a subshell
# under `set -ex` in the folder $work (made empty for it, taken away after), with its output in
# CACHE/build.log: its first failing step ends the build, which is then said with the log's
# last lines, and answers 1. CACHE is marked complete only after a whole build. Two builds into
# one cache would trample each other: the second waits for the first, then reuses it. Call it
# as a plain command under `set -e`, never under if, || or &&, where bash would keep set -e
# from ending STEPS at a failing step.
cached_build() {
    local name=$1 cache=$2 how_long=$3 steps=$4
    [[ -f "$cache/.complete" ]] && return 0
    mkdir -p "$cache"
    exec 9>"$cache/.lock"
    flock 9
    [[ -f "$cache/.complete" ]] && return 0
    work="$cache/.build"
    rm -rf "$work"
    mkdir -p "$work"
    local log="$cache/build.log" started=$SECONDS status
    echo "$name: building into $cache ($how_long; log in $log)" >&2
    # The subshell's status is taken, not tested: a test (||, if) would keep set -e from
    # ending it at a failing step.
    set +e
    (
        set -ex
        cd "$work"
        "$steps"
    ) >"$log" 2>&1
    status=$?
    set -e
    if ((status != 0)); then
        echo "$name: build failed; see $log" >&2
        tail -n 30 "$log" >&2
        return 1
    fi
    rm -rf "$work"
    touch "$cache/.complete"
    echo "$name: built in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s" >&2
}
