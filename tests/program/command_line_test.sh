#!/usr/bin/env bash
# Runs a tessaline binary's command line as a user would, with no display at all: --help and
# --version answer and exit 0; anything neither the program nor Qt takes is refused with the
# usage on standard error and status 2, before any display is opened; with no display the
# program says it needs one and ends with status 3; a runtime folder that cannot take the
# one-copy lock ends it with status 3 (those cases name Qt's offscreen platform, which needs no
# display); and a reader of its standard error that went away never kills it.
#   command_line_test.sh BINARY VERSION [windows]
# With "windows" (the Windows build, run through Wine) only the answers and the refusals are
# checked: an X display, the runtime folder of the lock and SIGPIPE are Linux's.
set -uo pipefail
binary=$1
version=$2
platform=${3:-linux}

out=$(mktemp)
err=$(mktemp)
runtime=$(mktemp -d)
trap 'rm -rf "$out" "$err" "$runtime"' EXIT
passed=0
failed=0

# The environment of each run besides the unset display: the lock's folder, by default.
settings=(XDG_RUNTIME_DIR="$runtime")

# report DESCRIPTION WHY...: counts and prints one case.
report() {
    local what=$1
    shift
    if (($#)); then
        failed=$((failed + 1))
        echo "FAIL: $what: $*"
        sed 's/^/  stdout: /' "$out"
        sed 's/^/  stderr: /' "$err"
    else
        passed=$((passed + 1))
        echo "ok: $what"
    fi
}

# expect STATUS STDOUT_REGEX STDERR_REGEX ARGS...: an empty regex means the stream stays empty.
expect() {
    local status=$1 stdout=$2 stderr=$3
    shift 3
    # A binary that ignored the arguments would open its window and wait: the timeout ends it.
    timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR \
        "${settings[@]}" "$binary" "$@" >"$out" 2>"$err"
    local got=$?
    # Windows ends a printed line with CR LF: the same text, as Windows writes it.
    if [[ $platform == windows ]]; then sed -i 's/\r$//' "$out" "$err"; fi
    local why=()
    ((got == status)) || why+=("exit status $got, not $status")
    if [[ -z $stdout ]]; then [[ ! -s $out ]] || why+=("stdout not empty"); else
        grep -Pzq -- "$stdout" "$out" || why+=("stdout does not match /$stdout/"); fi
    if [[ -z $stderr ]]; then [[ ! -s $err ]] || why+=("stderr not empty"); else
        grep -Pzq -- "$stderr" "$err" || why+=("stderr does not match /$stderr/"); fi
    report "tessaline ${*@Q} (${settings[*]})" "${why[@]}"
}

usage='Usage: tessaline \[--help \| --version\] \[--metrics FILE\]\n(.+\n)*.*TESSALINE_CTI(.+\n)*.*man tessaline\.\n'
expect 0 "^$usage\$" '' --help
expect 0 "^tessaline ${version//./\\.}\n\$" '' --version
# The first of the two wins wherever it stands, even among arguments that would be refused.
expect 0 '^tessaline ' '' --bogus --version --help

# Refused before any display is opened: there is none here.
expect 2 '' "^tessaline: unknown argument '--bogus'\n$usage\$" --bogus
expect 2 '' "^tessaline: unknown argument 'extra'\n$usage\$" extra
# Qt's own options pass, in every form Qt reads, so what follows them is the refused one.
expect 2 '' "^tessaline: unknown argument 'extra'\n$usage\$" -platform offscreen -style Fusion extra
expect 2 '' "^tessaline: unknown argument 'extra'\n$usage\$" \
    --platform=offscreen -style=Fusion --display :5 -reverse -title Tessaline extra
expect 2 '' "^tessaline: unknown argument '-reverse=1'\n$usage\$" -reverse=1
expect 2 '' "^tessaline: option '--style' needs a value\n$usage\$" -platform offscreen --style
# A run's name goes into a file name and a label; the metrics file is the window's option too.
name_refused="takes 1 to 64 letters, digits, '-' or '_', not"
for name in 'a/b' '' '../x' 'line 1' 'a.b' "$(printf 'n%.0s' {1..65})"; do
    expect 2 '' "^tessaline: option '--instance' $name_refused '\\Q$name\\E'\n$usage\$" \
        --headless --instance="$name"
done
expect 2 '' "^tessaline: option '--instance' is for a headless run \\(tessaline --headless\\)\n$usage\$" \
    --instance line-1
expect 2 '' "^tessaline: option '--metrics' needs a file name\n$usage\$" --headless --metrics=
expect 2 '' "^tessaline: option '--metrics' needs a file name\n$usage\$" --metrics=
expect 2 '' "^tessaline: option '--metrics' given twice\n$usage\$" --metrics a --metrics b
expect 2 '' "^tessaline: option '--metrics' given twice\n$usage\$" --headless --metrics a --metrics=b

if [[ $platform == windows ]]; then
    echo "$passed passed, $failed failed (the display, lock folder and SIGPIPE cases are Linux's)"
    ((failed == 0))
    exit
fi

# No display: said plainly, with what to do.
no_display() {
    echo "^tessaline: the window needs a display, and none could be opened \\($1\\)\\n\
tessaline: run it in a graphical session, or on a virtual X server: xvfb-run tessaline\\n\$"
}
expect 3 '' "$(no_display 'DISPLAY is not set')"
expect 3 '' "$(no_display "cannot open display ':9'")" -display :9
# Nothing typed reaches the terminal as a control character: it is shown escaped.
expect 2 '' "^tessaline: unknown argument '--bogus\\\\x1b\\[2J\\\\nX'\n$usage\$" $'--bogus\e[2J\nX'
expect 3 '' "$(no_display "cannot open display '\\\\x1b\\]0;x\\\\x07:9'")" -display $'\e]0;x\a:9'
expect 3 '' "$(no_display "Qt's platform 'none' could not be started")" -platform none

# A runtime folder (or, without one, the temporary folder) that cannot take the lock.
not_a_folder=$runtime/file
touch "$not_a_folder"
settings=(TMPDIR="$not_a_folder")
expect 3 '' "tessaline: cannot make the one-copy lock $not_a_folder/tessaline\.lock: Not a directory\n\$" \
    -platform offscreen
if ((EUID != 0)); then # root may write anywhere
    unwritable=$runtime/unwritable
    mkdir -m 500 "$unwritable"
    settings=(TMPDIR="$unwritable")
    expect 3 '' "tessaline: cannot make the one-copy lock $unwritable/tessaline\.lock: Permission denied\n\$" \
        -platform offscreen
    [[ ! -e $unwritable/tessaline.lock ]] || report "no lock is left in $unwritable" "a lock file is there"
fi
settings=(XDG_RUNTIME_DIR="$runtime")

# Standard error on a pipe whose reader has gone: the usage cannot be written, and the status
# is still the refusal's, not the death by SIGPIPE (141) that the default signal action gives.
fifo=$runtime/fifo
mkfifo "$fifo"
exec {reader}<>"$fifo" {writer}>"$fifo" {reader}<&-
timeout 20 env --default-signal=PIPE -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    "$binary" --bogus >"$out" 2>&"$writer"
status=$?
exec {writer}>&-
: >"$err"
if ((status == 2)); then report "tessaline --bogus, its stderr's reader gone"; else
    report "tessaline --bogus, its stderr's reader gone" "exit status $status, not 2"; fi

echo "$passed passed, $failed failed"
((failed == 0))
