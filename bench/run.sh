#!/usr/bin/env bash
# Builds in release mode, runs every benchmark, prints a markdown table and writes it to
# bench/results/latest.md with a description of the machine. Takes about a quarter of an hour:
# the timing rows run 1000 cycles at 0.1 s beside their reference timers, 1000 intervals of the
# coarse timer, 1000 cycles more for the call log's cost and 1000 of the headless run; the waits on silent peers take
# under a minute, the real calls about four (30 calls in 6 rounds, the parts taking turns, then
# 30 traced ones).
# Run it on a quiet machine: the figures are the machine's as much as the program's.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh bench
build=${BENCH_BUILD:-build/bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSALINE_WERROR=ON \
    -DTESSALINE_BUILD_BENCH=ON -DTESSALINE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null

cycles=${BENCH_CYCLES:-1000}
growth=${BENCH_GROWTH_CYCLES:-10000}
runs=${BENCH_STARTUP_RUNS:-20}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}

mkdir -p bench/results
{
    echo "# Tessaline benchmarks"
    echo
    echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
    echo "- CPU: $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $(nproc) cores"
    echo "- kernel: $(uname -sr)"
    echo "- Qt: $(dpkg-query -W -f='${Version}' libqt6core6 2>/dev/null || echo '?')"
    echo "- baresip: $(dpkg-query -W -f='${Version}' baresip-core 2>/dev/null || echo 'not installed')"
    echo "- SIPp: $(dpkg-query -W -f='${Version}' sip-tester 2>/dev/null || echo 'not installed')"
    echo "- load average at start: $(cut -d ' ' -f 1-3 /proc/loadavg)"
    echo
    echo "| measure | Tessaline | reference | ratio | goal |"
    echo "|---|---|---|---|---|"
    "$build/bench/cycle_bench" timing "$cycles" 2>/dev/null
    "$build/bench/process_bench" cycle "$build/ui/tessaline" "$cycles" 2>/dev/null
    "$build/bench/cycle_bench" growth "$growth" 2>/dev/null
    "$build/bench/cycle_bench" calls 100 2>/dev/null
    "$build/bench/process_bench" "$build/ui/tessaline" "$build/bench/minimal_window" "$runs" 2>/dev/null
    "$build/bench/freeze_bench" 3 2>/dev/null
    "$build/bench/dumps_bench" 200 2>/dev/null
    if command -v baresip >/dev/null; then
        "$build/bench/baresip_bench" "${BENCH_WIRE_CALLS:-30}" "${BENCH_WIRE_ROUNDS:-6}" 2>/dev/null
    else
        echo "| Real calls | not measured: baresip is not installed | | | |"
    fi
    echo
    echo "Load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)."
} | tee bench/results/latest.md.tmp
mv bench/results/latest.md.tmp bench/results/latest.md
echo
echo "wrote bench/results/latest.md"
