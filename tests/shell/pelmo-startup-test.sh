#!/usr/bin/env bash
# pelmo-startup against a real content site (python3's http.server): the
# printed actions, the boot movie served by the local server, the settings
# files and the cache on disk, shutdown on SIGTERM, and a run without network.
set -euo pipefail

tool="${PELMO_BIN:?}/pelmo-startup"
work="$(mktemp -d)"
site_pid=""
tool_pid=""
cleanup() {
    [ -n "$tool_pid" ] && kill "$tool_pid" 2>/dev/null || true
    [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/out "$work"/err; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
    exit 1
}

# wait_for FILE PATTERN: up to 30 s for a line matching PATTERN.
wait_for() {
    for _ in $(seq 300); do
        grep -q -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

mkdir -p "$work/site/swf" "$work/appdata" "$work/bin" "$work/outside"
cache="$work/appdata/pelmodata/sz"
echo "FWS boot" > "$work/site/pelmoboot.swf"
echo "FWS lesson" > "$work/site/swf/lesson1.swf"
echo "mine" > "$work/outside/keep.txt"
touch "$work/bin/lame_enc.so"

python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/site" \
    > "$work/site.out" 2> "$work/site.log" &
site_pid=$!
wait_for "$work/site.out" 'port [0-9]* ' || fail "content site did not start"
site="http://127.0.0.1:$(grep -o 'port [0-9]*' "$work/site.out" | cut -d' ' -f2)/"

# run_startup CONTENT_URL: starts the tool; returns once it has acted.
run_startup() {
    : > "$work/out"
    APPDATA="$work/appdata" PELMO_LOG_DIR="$work/log" PELMO_UNATTENDED=1 \
        "$tool" --content-url "$1" --first-port 0 --program-folder "$work/bin" \
        > "$work/out" 2> "$work/err" &
    tool_pid=$!
    wait_for "$work/out" '^play$\|^message ' || fail "no start-up actions"
}

stop_startup() {
    kill -TERM "$tool_pid"
    local status=0
    wait "$tool_pid" || status=$?
    tool_pid=""
    [ "$status" = 0 ] || fail "exit status $status after SIGTERM"
}

# First run: the whole cache goes, a link out of it loses only itself.
cat > "$work/site/pelmocfg.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<config><DelMod><A>1</A><B>2</B></DelMod><Client>1.0</Client></config>
XML
mkdir -p "$cache/Old"
echo x > "$cache/Old/x.swf"
ln -s "$work/outside" "$cache/linked"
run_startup "$site"
address="$(awk '$1 == "loadmovie" { print $3 }' "$work/out")"
port="${address#http://127.0.0.1:}"
port="${port%%/*}"
expected="port $port
label hidden
loadmovie 0 http://127.0.0.1:$port/pelmoboot.swf
play"
[ "$(cat "$work/out")" = "$expected" ] || fail "first run printed something else"
[ "$(curl -s --max-time 20 "$address")" = "FWS boot" ] || fail "boot movie not served"
[ "$(curl -s --max-time 20 "http://127.0.0.1:$port/swf/lesson1.swf")" = "FWS lesson" ] ||
    fail "course file not served"
[ -f "$cache/swf/lesson1.swf" ] || fail "course file not cached"
[ ! -e "$cache/Old" ] && [ ! -L "$cache/linked" ] || fail "first run left old cache entries"
[ "$(cat "$work/outside/keep.txt")" = mine ] || fail "first run deleted outside the cache"
grep -q '<A>1</A>' "$cache/VerDel.Dat" && grep -q '<B>2</B>' "$cache/VerDel.Dat" ||
    fail "record lacks the modules"
stop_startup
if curl -s --max-time 5 "$address" > /dev/null; then fail "server still answers after SIGTERM"; fi

# Module A moves to version 2: only its folder goes.
sed -i 's|<A>1</A>|<A>2</A>|' "$work/site/pelmocfg.xml"
mkdir -p "$cache/A" "$cache/B"
echo a > "$cache/A/a.swf"
echo b > "$cache/B/b.swf"
run_startup "$site"
grep -qx play "$work/out" || fail "second run did not load the movie"
[ ! -e "$cache/A" ] || fail "changed module A kept"
[ -f "$cache/B/b.swf" ] || fail "unchanged module B cleared"
[ -f "$cache/swf/lesson1.swf" ] || fail "unlisted folder cleared"
grep -q '<A>2</A>' "$cache/VerDel.Dat" || fail "record not updated"
# Another local user gets no byte from the pupil's server; the run log,
# open to the pupil alone, names it.
if [ "$(id -u)" = 0 ]; then
    address="$(awk '$1 == "loadmovie" { print $3 }' "$work/out")"
    got="$( (setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/curl -s --max-time 5 \
        "$address" || true) | wc -c)"
    [ "$got" = 0 ] || fail "another user was served $got bytes"
    wait_for "$work/log/RunLog.log" 'Connection of another user refused.*\[65534\]' ||
        fail "no run-log line for the other user"
    [ "$(stat -c %a "$work/log/RunLog.log") $(stat -c %a "$work/log")" = "600 700" ] ||
        fail "the run log is open to others"
fi
stop_startup

# A settings file that declares an entity referenced many times (a few
# hundred KB that would expand to a gigabyte) is refused at once.
cp "$work/site/pelmocfg.xml" "$work/pelmocfg.good"
python3 - "$work/site/pelmocfg.xml" <<'PY'
import sys
with open(sys.argv[1], "w") as out:
    out.write('<!DOCTYPE config [<!ENTITY e "' + "x" * 10000 + '">]><config><DelMod><A>'
              + "&e;" * 25000 + '</A></DelMod></config>')
PY
started=$SECONDS
run_startup "$site"
[ $((SECONDS - started)) -lt 20 ] || fail "the entity settings file took $((SECONDS - started)) s"
[ "$(stat -c %s "$cache/VerDel.Dat")" -lt 100000 ] || fail "the entity settings file grew VerDel.Dat"
stop_startup
cp "$work/pelmocfg.good" "$work/site/pelmocfg.xml"

# No network on a first run: the message, no movie, the label stays.
rm -rf "$work/appdata"
dead_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
run_startup "http://127.0.0.1:$dead_port/"
[ "$(sed -n 2p "$work/out")" = "message 打开资源更新文件失败！" ] || fail "no-network run printed something else"
grep -q '^port [0-9]*$' "$work/out" || fail "no-network run did not name its port"
grep -q '打开资源更新文件失败！' "$work/err" || fail "no unattended message line"
[ -d "$cache" ] && [ ! -e "$cache/VerDel.Dat" ] || fail "no-network run wrote a record"
stop_startup

echo "pelmo-startup: all cases passed"
