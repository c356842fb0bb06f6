#!/usr/bin/env bash
# Chinese typed through an input method reaches a movie's input field once,
# as the committed text: a real ibus with its pinyin engine on a private
# session bus, the player in its window (pelmo-player-host under Xvfb), and
# "nihao" + space typed with xdotool into the field of typing.swf (AVM1) and
# of typing_as3.swf (ActionScript 3).
#   input_method_test.sh MOVIE_FOLDER (holding both)
set -euo pipefail

: "${PELMO_BIN:?PELMO_BIN must name the program folder of the build}"
: "${PELMO_SOURCE_DIR:?}"
movies="$1"
source "$PELMO_SOURCE_DIR/tests/support/static-site.sh"

work="$(mktemp -d)"
cleanup() {
    # The X server, ibus, the player and its web processes are one group.
    [ -n "${desk_pid:-}" ] && kill -- "-$desk_pid" 2>/dev/null || true
    [ -f "$work/bus.pid" ] && kill -- "-$(cat "$work/bus.pid")" 2>/dev/null || true
    # ibus makes a process group of its own, with its engines in it.
    [ -f "$work/ibus.pid" ] && kill -- "-$(cat "$work/ibus.pid")" 2>/dev/null || true
    [ -n "${site_pid:-}" ] && kill "$site_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in desk.log typing.out typing_as3.out; do
        [ -f "$work/$log" ] && { echo "--- $log" >&2; tail -n 30 "$work/$log" >&2; }
    done
    exit 1
}

mkdir "$work/www"
cp "$movies/typing.swf" "$movies/typing_as3.swf" "$work/www/"
static_site_start "$work/www" || fail "the movie's site did not start"
site_pid="$static_site_pid"
port="$static_site_port"

# Inside the X server: a session bus and ibus of this test's own (their
# files in a home of its own), the pinyin engine, the player with ibus as
# its GTK input method; then keys typed into the movie's field.
cat > "$work/desk.sh" <<'DESK'
set -euo pipefail
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_CACHE_HOME="$WORK/home/.cache"
export XDG_RUNTIME_DIR="$WORK/run" GSETTINGS_BACKEND=memory
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
# The bus leaves the process group: its group (it and what it started) is
# ended by the test's cleanup.
{ read -r DBUS_SESSION_BUS_ADDRESS; read -r bus_pid; } < <(
    dbus-daemon --session --fork --print-address=1 --print-pid=1)
echo "$bus_pid" > "$WORK/bus.pid"
export DBUS_SESSION_BUS_ADDRESS
export GTK_IM_MODULE=ibus XMODIFIERS=@im=ibus
ibus-daemon --xim --replace --panel=disable &
echo $! > "$WORK/ibus.pid"
for _ in $(seq 100); do ibus engine libpinyin 2>/dev/null && break; sleep 0.1; done
[ "$(ibus engine)" = libpinyin ] || { echo "ibus has no pinyin engine"; exit 1; }
for movie in typing typing_as3; do
    "$PELMO_BIN/pelmo-player-host" --size 400x120 "$URL$movie.swf" < /dev/null > "$WORK/$movie.out" &
    host=$!
    for _ in $(seq 900); do grep -q '"ready"' "$WORK/$movie.out" && break; sleep 0.1; done
    grep -q '"ready"' "$WORK/$movie.out" || { echo "$movie did not start"; exit 1; }
    window="$(xdotool search --name '^pelmo player test$' | head -n 1)"
    xdotool windowfocus --sync "$window"
    xdotool mousemove --window "$window" 100 40 click 1
    sleep 1
    xdotool type --delay 150 nihao
    xdotool key --delay 150 space
    sleep 2
    kill "$host"
    wait "$host" || true
done
echo typed
DESK
WORK="$work" URL="http://127.0.0.1:$port/" setsid \
    "$PELMO_SOURCE_DIR/tests/support/with-xvfb" bash "$work/desk.sh" > "$work/desk.log" 2>&1 &
desk_pid=$!
for _ in $(seq 1200); do
    grep -q '^typed$' "$work/desk.log" && break
    kill -0 "$desk_pid" 2>/dev/null || fail "the desktop ended before the keys were typed"
    sleep 0.1
done
grep -q '^typed$' "$work/desk.log" || fail "the keys were not typed"

for movie in typing typing_as3; do
    texts="$(sed -n 's/.*name="text".*<string>\(.*\)<\/string>.*/\1/p' "$work/$movie.out")"
    echo "$movie: the field's text after each change:" $texts
    [ "$(tail -n 1 <<< "$texts")" = "你好" ] ||
        fail "$movie: the field holds '$(tail -n 1 <<< "$texts")', not 你好"
    # Only the committed characters were typed: no preedit, no second copy.
    [ "$(wc -l <<< "$texts")" -eq 2 ] || fail "$movie: the field changed other than by 你 and 好"
done
keys="$(sed -n 's/.*name="key".*<number>\(.*\)<\/number>.*/\1/p' "$work/typing.out" | tr '\n' ' ')"
[ "$keys" = "20320 22909 " ] || fail "the movie heard keys '$keys', not those of 你好 (20320 22909)"
echo "input method: 你好 arrived once"
