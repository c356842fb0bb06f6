#!/usr/bin/env bash
# First contact with each program and tool: bad values, from an option or the
# environment, are named with their source and valid form and exit 2,
# failures exit 1, --help lists only the options a program uses. One table
# per program.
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

# pelmo (every case ends before the display is needed)
url_form="takes an http:// or https:// URL ending in '/'"
host_form="takes HOST or HOST:PORT with a port from 1 to 65535 (80 when absent)"
key_form="takes a base64 Ed25519 public key (32 bytes: 43 characters and '=')"
size_form="takes a number of bytes above 0, or one with K, M or G (binary), e.g. 64M"
expect 2 "invalid value '127.0.0.1:99999' for --upload-host: $host_form" \
    "$bin/pelmo" --upload-host 127.0.0.1:99999
expect 2 "empty value for --upload-host: $host_form" "$bin/pelmo" --upload-host ''
expect 2 "invalid value 'up.example/x' for --upload-host" "$bin/pelmo" --upload-host up.example/x
expect 2 "invalid value 'notbase64' for --signing-key: $key_form" "$bin/pelmo" --signing-key notbase64
expect 2 "invalid value 'ftp://site.example/' for --content-url: $url_form" \
    "$bin/pelmo" --content-url ftp://site.example/
expect 2 "invalid value 'http://site.example' for --content-url" \
    "$bin/pelmo" --content-url http://site.example
expect 2 "invalid value '12Q' for --max-download-size: $size_form" "$bin/pelmo" --max-download-size 12Q
expect 2 "invalid value 'nourl' for PELMO_CONTENT_URL: $url_form" env PELMO_CONTENT_URL=nourl "$bin/pelmo"
expect 2 "invalid value 'h:0' for PELMO_UPLOAD_HOST: $host_form" env PELMO_UPLOAD_HOST=h:0 "$bin/pelmo"
expect 2 "invalid value 'log' for PELMO_LOG_DIR: takes an absolute folder path" \
    env PELMO_LOG_DIR=log "$bin/pelmo"
expect 2 "invalid value '1T' for PELMO_MAX_DOWNLOAD_SIZE: $size_form" \
    env PELMO_MAX_DOWNLOAD_SIZE=1T "$bin/pelmo"
expect 2 "invalid option -- 'x'" "$bin/pelmo" -x
expect 2 "unexpected argument 'stray'" "$bin/pelmo" stray
expect 0 "" env PELMO_SIGNING_KEY=bad "$bin/pelmo" -h
expect 1 "pelmo: cannot open the display (DISPLAY or WAYLAND_DISPLAY)" \
    env -u DISPLAY -u WAYLAND_DISPLAY "$bin/pelmo"

# Control bytes in a settings file (or its path) reach the terminal escaped,
# as \xNN, wherever they are printed: STATUS, the file's line (a folder when
# empty), the text printed on standard output or error.
conf="$work/conf"$'\e[1m'
settings_cases=(
    2 $'\e[2JBAD_KEY\e[31m = x' "unknown setting '\\x1b[2JBAD_KEY\\x1b[31m'"
    2 $'PELMO_UPLOAD_HOST = h\e[2J' "invalid value 'h\\x1b[2J' for"
    0 $'PELMO_LOG_DIR = /tmp/\e]0;title\a' 'PELMO_LOG_DIR = /tmp/\x1b]0;title\x07'
    0 $'PELMO_LOG_DIR = /tmp/x' '# '"$work"'/conf\x1b[1m/pelmo/pelmo.conf:1 (PELMO_LOG_DIR)'
    2 '' "$work"'/conf\x1b[1m/pelmo/pelmo.conf: cannot be read: it is a folder'
)
for ((i = 0; i < ${#settings_cases[@]}; i += 3)); do
    status="${settings_cases[i]}" line="${settings_cases[i + 1]}" fragment="${settings_cases[i + 2]}"
    rm -rf "$conf"
    mkdir -p "$conf/pelmo"
    if [ -n "$line" ]; then printf '%s\n' "$line" > "$conf/pelmo/pelmo.conf"; else mkdir "$conf/pelmo/pelmo.conf"; fi
    got=0
    env -u PELMO_LOG_DIR XDG_CONFIG_HOME="$conf" "$bin/pelmo" --settings > out 2> err < /dev/null || got=$?
    if [ "$got" != "$status" ] || ! cat out err | grep -qF -- "$fragment" ||
        LC_ALL=C grep -q '[[:cntrl:]]' <(tr -d '\n' < out; tr -d '\n' < err); then
        echo "FAIL: pelmo --settings with $(printf '%q' "$line") -> exit $got (wanted $status and '$fragment')" >&2
        cat out err | od -c | sed 's/^/  | /' >&2
        failures=$((failures + 1))
    fi
done

# pelmoupdate
expect 2 "invalid value 'notaurl' for --content-url: $url_form" \
    env PELMO_UPLOAD_HOST=h:0 "$bin/pelmoupdate" --check --content-url notaurl
expect 2 "invalid value 'short' for PELMO_SIGNING_KEY: $key_form" \
    env PELMO_SIGNING_KEY=short "$bin/pelmoupdate" --update-only

# pelmo-serve
expect 2 "invalid value 'nourl' for --content-url: $url_form" "$bin/pelmo-serve" --root cache --content-url nourl
expect 2 "invalid value '12Q' for PELMO_MAX_DOWNLOAD_SIZE" \
    env PELMO_MAX_DOWNLOAD_SIZE=12Q "$bin/pelmo-serve" --root cache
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

# pelmo-startup
expect 2 "invalid value 'AAAA' for --signing-key: $key_form" "$bin/pelmo-startup" --signing-key AAAA
expect 2 "invalid value '-1' for --first-port: takes a number from 0 to 65535" \
    "$bin/pelmo-startup" --first-port -1
expect 2 "unexpected argument 'x'" "$bin/pelmo-startup" x

# pelmo-upload
expect 2 "--uid and --tid are required" "$bin/pelmo-upload" --uid 1
expect 2 "invalid value 'h:0' for PELMO_UPLOAD_HOST: $host_form" \
    env PELMO_UPLOAD_HOST=h:0 "$bin/pelmo-upload" --uid 1 --tid 2
expect 2 "no usable upload host ''" "$bin/pelmo-upload" --uid 1 --tid 2
expect 2 "invalid value 'h:70000' for --upload-host: takes HOST or HOST:PORT with a port from 1 to 65535" \
    "$bin/pelmo-upload" --uid 1 --tid 2 --upload-host h:70000
expect 1 "cannot read $work/test.mp3: No such file or directory; nothing was sent" \
    "$bin/pelmo-upload" --uid 1 --tid 2 --upload-host 127.0.0.1:1

# pelmo-record
expect 2 "invalid value '3' for --mode: takes a number from 0 to 2" "$bin/pelmo-record" --seconds 1 --mode 3
expect 2 "invalid value '-2' for --device: takes a number from -1 to 2147483647" \
    "$bin/pelmo-record" --seconds 1 --device -2
expect 2 "--seconds S is required unless --play is given" "$bin/pelmo-record"
expect 1 "cannot read $work/test.wav: No such file or directory" "$bin/pelmo-record" --play

# pelmo-httpget (takes no setting, so a bad one in the environment is no matter)
expect 2 "missing --host HOST" env PELMO_UPLOAD_HOST=h:0 "$bin/pelmo-httpget" --port 80
expect 2 "invalid value '0' for --port: takes a number from 1 to 65535" \
    "$bin/pelmo-httpget" --host 127.0.0.1 --port 0
expect 2 "invalid value '5-x' for --range" "$bin/pelmo-httpget" --host 127.0.0.1 --range 5-x
expect 2 "invalid value '9-3' for --range: takes FROM or FROM-TO, numbers from 0, TO not below FROM" \
    "$bin/pelmo-httpget" --host 127.0.0.1 --range 9-3
expect 1 "cannot look up ::1 port 80: " "$bin/pelmo-httpget" --host ::1

# pelmo-publish
expect 2 "pelmo-publish: the following arguments are required: --course, --site" "$bin/pelmo-publish"
expect 2 "--site 'missing' is not a folder" "$bin/pelmo-publish" --course . --site missing
expect 1 "pelmo-publish: cannot read the site's pelmocfg.xml" "$bin/pelmo-publish" --course . --site .

# pelmo-demo-site
expect 2 "invalid value '70000' for --port: takes a number from 0 to 65535" \
    "$bin/pelmo-demo-site" --site . --uploads up --port 70000
expect 2 "invalid value 'x' for --port" "$bin/pelmo-demo-site" --site . --uploads up --port x
expect 2 "pelmo-demo-site: the following arguments are required: --site, --uploads" "$bin/pelmo-demo-site"
expect 2 "Try 'pelmo-demo-site --help' for more information." "$bin/pelmo-demo-site" --bogus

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
check_help pelmo "--trace-bridge --content-url --upload-host --signing-key -h" ""
check_help pelmoupdate "--update-only --check --content-url --signing-key" "--upload-host"
check_help pelmo-demo-site "--site --uploads --port -h --version" ""
check_help pelmo-publish "--course --site --dry-run -h --version" "--port"

[ "$failures" = 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "tool usage: all cases passed"
