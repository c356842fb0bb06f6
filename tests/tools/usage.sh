#!/usr/bin/env bash
# First contact with each tool: bad values are named with their valid range
# and exit 2, failures exit 1, --help lists only the options a tool uses.
set -euo pipefail

bin="${PELMO_BIN:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
touch a-file
failures=0

# expect STATUS STDERR-FRAGMENT COMMAND...
expect() {
    local status="$1" fragment="$2"
    shift 2
    local got=0
    env -u PELMO_UPLOAD_HOST PELMO_LOG_DIR="$work/log" APPDATA="$work/appdata" \
        timeout 60 "$@" > out 2> err < /dev/null || got=$?
    if [ "$got" != "$status" ] || { [ -n "$fragment" ] && ! grep -qF -- "$fragment" err; }; then
        echo "FAIL: $* -> exit $got (wanted $status and '$fragment')" >&2
        sed 's/^/  | /' err >&2
        failures=$((failures + 1))
    fi
}

expect 2 "invalid value '70000' for --port: takes a number from 0 to 65535" \
    "$bin/pelmo-serve" --root cache --port 70000
expect 2 "invalid value 'abc' for --idle-ms: takes a number from 0 to 2147483647" \
    "$bin/pelmo-serve" --root cache --idle-ms abc
expect 2 "missing --root DIR" "$bin/pelmo-serve" --port 0
expect 2 "unexpected argument 'stray'" "$bin/pelmo-serve" --root cache --port 0 stray
expect 2 "unrecognized option '--upload-host'" "$bin/pelmo-serve" --root cache --upload-host h
expect 1 "cannot use --root 'a-file': Not a directory" "$bin/pelmo-serve" --root a-file --port 0
expect 1 "cannot use --root 'a-file/sub'" "$bin/pelmo-serve" --root a-file/sub --port 0
expect 2 "invalid value '12Q' for --max-download-size" "$bin/pelmo-serve" --root cache --max-download-size 12Q

expect 2 "invalid value '-1' for --first-port: takes a number from 0 to 65535" \
    "$bin/pelmo-startup" --first-port -1
expect 2 "unexpected argument 'x'" "$bin/pelmo-startup" x

expect 2 "--uid and --tid are required" "$bin/pelmo-upload" --uid 1
expect 2 "no usable upload host ''" "$bin/pelmo-upload" --uid 1 --tid 2
expect 2 "invalid value 'h:70000' for --upload-host: takes HOST or HOST:PORT with a port from 1 to 65535" \
    "$bin/pelmo-upload" --uid 1 --tid 2 --upload-host h:70000
expect 1 "cannot read $work/test.mp3: No such file or directory; nothing was sent" \
    "$bin/pelmo-upload" --uid 1 --tid 2 --upload-host 127.0.0.1:1

expect 2 "invalid value '3' for --mode: takes a number from 0 to 2" "$bin/pelmo-record" --seconds 1 --mode 3
expect 2 "invalid value '-2' for --device: takes a number from -1 to 2147483647" \
    "$bin/pelmo-record" --seconds 1 --device -2
expect 2 "--seconds S is required unless --play is given" "$bin/pelmo-record"
expect 1 "cannot read $work/test.wav: No such file or directory" "$bin/pelmo-record" --play

expect 2 "missing --host HOST" "$bin/pelmo-httpget" --port 80
expect 2 "invalid value '0' for --port: takes a number from 1 to 65535" \
    "$bin/pelmo-httpget" --host 127.0.0.1 --port 0
expect 2 "invalid value '5-x' for --range" "$bin/pelmo-httpget" --host 127.0.0.1 --range 5-x
expect 2 "invalid value '9-3' for --range: takes FROM or FROM-TO, numbers from 0, TO not below FROM" \
    "$bin/pelmo-httpget" --host 127.0.0.1 --range 9-3
expect 1 "cannot look up ::1 port 80: " "$bin/pelmo-httpget" --host ::1

if [ -x "$bin/bench_encode_raw" ]; then
    expect 2 "needs INPUT.raw OUTPUT.mp3 [CHANNELS]" "$bin/bench_encode_raw" in.raw
    expect 2 "invalid CHANNELS '3': takes 1 or 2" "$bin/bench_encode_raw" a-file out.mp3 3
    expect 1 "cannot read missing.raw" "$bin/bench_encode_raw" missing.raw out.mp3
fi

# --help and --version answer on standard output with status 0; --help
# lists the setting options a tool takes and no other.
check_help() {
    local tool="$1" wanted="$2" unwanted="$3"
    [ -x "$bin/$tool" ] || return 0
    "$bin/$tool" --version | grep -q "^$tool (pelmo) " || { echo "FAIL: $tool --version" >&2; failures=$((failures + 1)); }
    "$bin/$tool" --help > help || { echo "FAIL: $tool --help exit" >&2; failures=$((failures + 1)); }
    for option in $wanted; do
        grep -q -- "^  $option" help || { echo "FAIL: $tool --help lacks $option" >&2; failures=$((failures + 1)); }
    done
    for option in $unwanted; do
        if grep -q -- "^  $option" help; then echo "FAIL: $tool --help lists $option" >&2; failures=$((failures + 1)); fi
    done
}
check_help pelmo-serve "--root --port --idle-ms --content-url --max-download-size" "--upload-host --signing-key"
check_help pelmo-startup "--first-port --content-url --signing-key --max-download-size" "--upload-host"
check_help pelmo-upload "--uid --tid --en --upload-host" "--content-url --signing-key --max-download-size"
check_help pelmo-record "--seconds --device --mode --play" "--content-url --upload-host --signing-key"
check_help pelmo-httpget "--host --port --range" "--content-url --upload-host --signing-key"
check_help bench_encode_raw "-h --version" "--content-url"

[ "$failures" = 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "tool usage: all cases passed"
