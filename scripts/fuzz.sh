#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs each for a fixed number of executions from the committed seed corpus.
#   scripts/fuzz.sh [RUNS]      (default 1000000 each)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh bench
runs=${1:-1000000}
out=build/fuzz
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -Iengine -Itelephony/cti -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)

clang++ "${flags[@]}" tests/fuzz/read_number_fuzz.cpp engine/read_number.cpp -o "$out/read_number_fuzz"
clang++ "${flags[@]}" tests/fuzz/netstring_fuzz.cpp telephony/cti/netstring_decoder.cpp -o "$out/netstring_fuzz"
clang++ "${flags[@]}" tests/fuzz/ami_fuzz.cpp telephony/cti/ami_decoder.cpp -o "$out/ami_fuzz"

status=0
for target in read_number netstring ami; do
    corpus="$out/corpus_$target"
    rm -rf "$corpus" && cp -r "tests/fuzz/corpus/$target" "$corpus"
    log="$out/$target.log"
    echo "== $target: $runs runs"
    if "$out/${target}_fuzz" -runs="$runs" -max_len=4096 -print_final_stats=1 \
        -artifact_prefix="$out/${target}-" "$corpus" >"$log" 2>&1; then
        grep -E '^Done|stat::number_of_executed_units|stat::peak_rss_mb' "$log"
        echo "no findings"
    else
        grep -E -A20 'ERROR|SUMMARY|deadly signal' "$log" | head -40
        echo "FOUND a failure: see $log and the artifact it names"
        status=1
    fi
done
exit $status
