#!/usr/bin/env bash
# The metrics file read by the real parts it is written for, on 127.0.0.1, every port chosen at
# run time and every folder a fresh one:
#   metrics_test.sh BINARY scrape      a headless run of 5 calls on the simulated line writes
#                                      into a textfile folder that a node exporter reads and a
#                                      Prometheus server scrapes; its HTTP API sums the calls
#   metrics_test.sh BINARY instances   two named runs at once, each with its own lock and its
#                                      own file, both served by one node exporter; a file that
#                                      cannot be written is said once and the run goes on
set -uo pipefail
bin=$1
mode=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/support/checks.sh
source "$here/../support/checks.sh"

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
port=
trap cleanup EXIT

# Every copy here has this runtime folder for its locks, away from any other copy's.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The simulated line answers and completes our hang-up at once, by posted events rather than
# timers, so that on a loaded machine too every call is answered within its 0.1 s: a ring that
# a timer delays past the call duration would end the call unanswered.
export TESSALINE_CTI=sim:ring=0,answer=0,release=0
unset TESSALINE_METRICS TESSALINE_CALL_LOG DISPLAY WAYLAND_DISPLAY
textfile=$work/textfile
mkdir "$textfile"

# serve NAME URL-PATH COMMAND... (with PORT in its arguments): starts a server on a port chosen
# now, and again on another should that one be taken meanwhile; sets port once URL-PATH answers
# there. Its pid joins pids, for the cleanup: not to be run in a subshell.
serve() {
    local name=$1 path=$2 arguments log pid
    shift 2
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        port=$((20000 + RANDOM % 40000))
        arguments=("${@//PORT/$port}")
        log=$work/$name.log
        "${arguments[@]}" >"$log" 2>&1 &
        pid=$!
        pids+=("$pid")
        if wait_for 60 served "$pid" "http://127.0.0.1:$port$path" && kill -0 "$pid" 2>/dev/null; then
            return 0
        fi
        wait "$pid" 2>/dev/null
        grep -qi 'address already in use' "$log" || break
    done
    echo "$name did not start:" >&2
    cat "$log" >&2
    return 1
}
# True when the server answers, or has ended (which serve then tells apart).
served() { curl -sf -o /dev/null "$2" || ! kill -0 "$1" 2>/dev/null; }

node_exporter() {
    serve node-exporter /metrics prometheus-node-exporter --web.listen-address=127.0.0.1:PORT \
        --collector.disable-defaults --collector.textfile \
        --collector.textfile.directory="$textfile"
}

# value FILE SERIES: the value of the series written just so in the file.
value() { awk -v s="$2" '$1 == s { print $2 }' "$1"; }

case "$mode" in
scrape)
    node_exporter || exit 1
    node_port=$port
    cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
scrape_configs:
  - job_name: node
    static_configs:
      - targets: ['127.0.0.1:$node_port']
YAML
    serve prometheus /-/ready prometheus --config.file="$work/prometheus.yml" \
        --storage.tsdb.path="$work/data" --web.listen-address=127.0.0.1:PORT || exit 1
    prometheus_port=$port

    status=0
    "$bin" --headless --calls 5 --call-duration 0.1 --standby 0.1 \
        --metrics "$textfile/tessaline.prom" >"$work/out" 2>"$work/err" || status=$?
    check "the run of 5 calls ends with status 0 (got $status)" test $status -eq 0
    check "it says nothing on stderr" test ! -s "$work/err"
    check "promtool finds the file well formed" promtool check metrics <"$textfile/tessaline.prom"
    check "the file counts 5 calls, all answered" \
        test "$(value "$textfile/tessaline.prom" 'tessaline_calls_total{outcome="answered"}')" = 5
    check "the service is down once the run is over" \
        test "$(value "$textfile/tessaline.prom" tessaline_service_up)" = 0

    sum_of_calls() {
        curl -sf --data-urlencode 'query=sum(tessaline_calls_total)' \
            "http://127.0.0.1:$prometheus_port/api/v1/query" | jq -r '.data.result[0].value[1]'
    }
    scraped_five() { [[ $(sum_of_calls) == 5 ]]; }
    if wait_for 60 scraped_five; then
        ok "Prometheus sums tessaline_calls_total to 5"
    else
        fail "Prometheus sums tessaline_calls_total to 5 (got '$(sum_of_calls)')"
    fi
    errors=$(curl -sf --data-urlencode 'query=node_textfile_scrape_error' \
        "http://127.0.0.1:$prometheus_port/api/v1/query" | jq -r '.data.result[0].value[1]')
    check "the node exporter read the file without error (got '$errors')" test "$errors" = 0
    ;;

instances)
    # A runs until it is stopped, B for 3 calls, at the same time, both into one folder.
    "$bin" --headless --instance line-a --call-duration 0.1 --standby 0.1 \
        --metrics "$textfile/line-a.prom" >"$work/a.out" 2>"$work/a.err" &
    a=$!
    pids+=("$a")
    a_has_calls() { [[ $(value "$textfile/line-a.prom" 'tessaline_calls_total{instance="line-a",outcome="answered"}') -ge 1 ]] 2>/dev/null; }
    check "line-a writes its file and counts its calls" wait_for 60 a_has_calls
    # B's calls are long enough for it to be seen running: two more follow its first.
    "$bin" --headless --instance line_b --calls 3 --call-duration 1 --standby 0.1 \
        --metrics "$textfile/line_b.prom" >"$work/b.out" 2>"$work/b.err" &
    b=$!
    pids+=("$b")
    b_has_calls() { [[ $(value "$textfile/line_b.prom" 'tessaline_calls_total{instance="line_b",outcome="answered"}') -ge 1 ]] 2>/dev/null; }
    check "line_b writes its file and counts its calls" wait_for 60 b_has_calls
    check "while both run, each holds a lock of its own" \
        test -e "$XDG_RUNTIME_DIR/tessaline-line-a.lock" -a -e "$XDG_RUNTIME_DIR/tessaline-line_b.lock" \
        -a ! -e "$XDG_RUNTIME_DIR/tessaline.lock"
    status=0
    wait $b || status=$?
    check "line_b ends after its 3 calls beside line-a, status 0 (got $status)" test $status -eq 0
    check "line-a still runs" kill -0 $a
    check "line_b's file counts its own 3 calls" \
        test "$(value "$textfile/line_b.prom" 'tessaline_calls_total{instance="line_b",outcome="answered"}')" = 3
    check "every series of line_b's file is labelled line_b" \
        test -z "$(grep -v '^#' "$textfile/line_b.prom" | grep -v 'instance="line_b"')"

    status=0
    "$bin" --headless --instance line-a --calls 1 --metrics "$work/other.prom" \
        >/dev/null 2>"$work/again.err" || status=$?
    check "a second line-a is refused with status 3 (got $status)" test $status -eq 3
    check "it says why" grep -q 'already running' "$work/again.err"
    check "and leaves line-a's file alone" test ! -e "$work/other.prom"
    status=0
    "$bin" --headless --calls 1 --call-duration 0.1 >/dev/null 2>&1 || status=$?
    check "a run without a name is not held back by named ones (got $status)" test $status -eq 0

    node_exporter || exit 1
    curl -sf "http://127.0.0.1:$port/metrics" >"$work/served"
    for line in 'tessaline_calls_total{instance="line-a",outcome="answered"}' \
        'tessaline_calls_total{instance="line_b",outcome="answered"} 3' \
        'node_textfile_scrape_error 0'; do
        check "one node exporter serves both files: $line" grep -qF -- "$line" "$work/served"
    done

    kill -TERM $a
    status=0
    wait $a || status=$?
    check "SIGTERM ends line-a with status 0 (got $status)" test $status -eq 0
    check "line-a's last rewrite says its service is down" \
        test "$(value "$textfile/line-a.prom" 'tessaline_service_up{instance="line-a"}')" = 0
    # The call that SIGTERM cut short counts as stopped.
    check "line-a's file counts every call it printed" test \
        "$(awk '/^tessaline_calls_total\{instance="line-a",/ { n += $2 } END { print n }' "$textfile/line-a.prom")" \
        = "$(grep -c '^call=' "$work/a.out")"

    # From the environment, into a folder that is not there.
    status=0
    TESSALINE_METRICS=$work/missing/m.prom "$bin" --headless --calls 2 --call-duration 0.1 \
        --standby 0.1 >"$work/m.out" 2>"$work/m.err" || status=$?
    check "a metrics file that cannot be written leaves the run going: 2 calls, status 0 (got $status)" \
        test $status -eq 0 -a "$(grep -c '^call=' "$work/m.out")" -eq 2
    check "it is said once on stderr, with the file and the reason" \
        test "$(grep -c "cannot write the metrics file $work/missing/m.prom: ." "$work/m.err")" -eq 1 \
        -a "$(wc -l <"$work/m.err")" -eq 1
    ;;
*)
    echo "metrics_test.sh: unknown mode '$mode'" >&2
    exit 2
    ;;
esac

echo "metrics $mode: $passed passed, $failed failed"
((failed == 0))
