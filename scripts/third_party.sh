# Sourced by the scripts that build from the source archives Debian lacks. Sets `third` to
# their folder: ../shared/third_party beside the project, or, for a clone made elsewhere (as
# `git clone . /tmp/x`), the one beside the repository it was cloned from.
# shellcheck shell=bash

third="$root/../shared/third_party"
if [[ ! -d $third ]]; then
    origin=$(git -C "$root" config --get remote.origin.url 2>/dev/null || true)
    if [[ -n $origin && -d $origin/../shared/third_party ]]; then
        third=$(cd "$origin/../shared/third_party" && pwd)
    fi
fi
