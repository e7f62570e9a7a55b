#!/usr/bin/env bash
# Prints the path of an Asterisk binary for the end-to-end tests, building it first when needed.
#
#   scripts/asterisk.sh            build from ../shared/third_party when not cached, then print
#   scripts/asterisk.sh --cached   print only what is already there; never build
#
# The build uses the Asterisk and pjproject source archives beside the project and downloads
# nothing. It goes into a cache outside the clone, keyed by the archives' checksums and the
# recipe below, so every clone and later run reuses it. Without the archives, an `asterisk` on the PATH is used.
# Prints nothing and exits 1 when there is no Asterisk to be had.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=third_party.sh
source "$root/scripts/third_party.sh"
build=yes
[[ "${1:-}" == "--cached" ]] && build=no

shopt -s nullglob
archives=("$third"/asterisk-*.tar.xz)
pjproject="$third/pjproject-2.17.tar.bz2"

if ((${#archives[@]} != 1)) || [[ ! -f "$pjproject" ]]; then
    if found=$(command -v asterisk); then
        echo "$found"
        exit 0
    fi
    echo "asterisk: no source archives in $third and no asterisk on the PATH" >&2
    exit 1
fi

# Raise when the build below changes, so that caches built the old way are not reused.
recipe=3
key=$( (cat "${archives[0]}" "$pjproject" && echo "$recipe") | sha256sum | cut -c1-16)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/tessaline/asterisk-$key"
binary="$cache/sbin/asterisk"

[[ -f "$cache/.complete" || $build == yes ]] || exit 1

# Run by cached_build in its empty $work folder; the first failing step ends it.
steps() {
    mkdir externals
    tar -xJf "${archives[0]}"
    # configure checks the md5 of the archive it finds here and then downloads nothing.
    cp "$pjproject" externals/
    cd asterisk
    ./configure --prefix="$cache" --with-pjproject-bundled --with-externals-cache="$work/externals"
    make menuselect.makeopts
    # --disable-all also drops the sound packs, which install would otherwise download.
    menuselect/menuselect --disable-all \
        --enable chan_pjsip --enable res_pjsip --enable res_pjsip_session --enable res_pjsip_pubsub \
        --enable res_geolocation --enable res_statsd \
        --enable res_pjsip_sdp_rtp --enable res_pjproject --enable res_pjsip_endpoint_identifier_ip \
        --enable res_pjsip_endpoint_identifier_user --enable res_pjsip_caller_id \
        --enable res_sorcery_config --enable res_sorcery_memory --enable res_sorcery_astdb \
        --enable res_rtp_asterisk --enable res_timing_timerfd \
        --enable app_dial --enable pbx_config --enable codec_ulaw --enable codec_alaw \
        --enable bridge_simple --enable bridge_native_rtp --enable func_channel --enable cdr_manager \
        --enable func_talkdetect --enable res_tonedetect --enable app_echo --enable app_playtones \
        --enable app_milliwatt --enable app_playback --enable format_wav --enable format_pcm \
        --enable func_timeout \
        menuselect.makeopts
    if grep -E '^MENUSELECT_(CORE_SOUNDS|MOH|EXTRA_SOUNDS)=.+' menuselect.makeopts; then
        echo "asterisk: sound packs still selected; install would download them" >&2
        exit 1
    fi
    make -j2
    make install LDCONFIG=:
}

cached_build asterisk "$cache" "a few minutes" steps
echo "$binary"
