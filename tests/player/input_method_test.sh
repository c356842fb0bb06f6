#!/usr/bin/env bash
# Chinese typed through an input method reaches a movie's input field once,
# as the committed text, at the caret; Latin keys, Enter and paste reach it
# as without one. A real input method with its pinyin engine on a private
# session bus, the player in its window (pelmo-player-host under Xvfb), and
# keys typed with xdotool into the field of typing.swf (AVM1) and of
# typing_as3.swf (ActionScript 3): "nihao" + space, "ab" with the input
# method off, two Left keys, "nihao" + space again, Enter, then Ctrl+V of
# 学习. The preedit and the input method's candidate window must show by
# the field.
#   input_method_test.sh ENGINE MOVIE_FOLDER (holding both)
#   ENGINE: ibus (ibus-libpinyin) or fcitx5 (its pinyin, through fcitx5-frontend-gtk3)
set -euo pipefail

: "${PELMO_BIN:?PELMO_BIN must name the program folder of the build}"
: "${PELMO_SOURCE_DIR:?}"
engine="$1"
movies="$2"
case "$engine" in
    ibus | fcitx5) ;;
    *) echo "input_method_test.sh: unknown engine '$engine' (ibus or fcitx5)" >&2; exit 2 ;;
esac
source "$PELMO_SOURCE_DIR/tests/support/static-site.sh"

work="$(mktemp -d)"
cleanup() {
    # The X server, the session bus, the input method, the player and its
    # web processes are one group.
    [ -n "${desk_pid:-}" ] && kill -- "-$desk_pid" 2>/dev/null || true
    # ibus makes a process group of its own, with its engines in it.
    [ -f "$work/ime.pid" ] && kill -- "-$(cat "$work/ime.pid")" 2>/dev/null || true
    [ -n "${site_pid:-}" ] && kill "$site_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL ($engine): $*" >&2
    for log in desk.log ime.log typing.out typing_as3.out; do
        [ -f "$work/$log" ] && { echo "--- $log" >&2; tail -n 30 "$work/$log" >&2; }
    done
    exit 1
}

mkdir "$work/www"
cp "$movies/typing.swf" "$movies/typing_as3.swf" "$work/www/"
static_site_start "$work/www" || fail "the movie's site did not start"
site_pid="$static_site_pid"
port="$static_site_port"

# Inside the X server: a session bus and the input method of this test's own
# (their files in a home of its own), the player with the input method as
# its GTK input method; then keys typed into the movie's field.
cat > "$work/desk.sh" <<'DESK'
set -euo pipefail
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_CACHE_HOME="$WORK/home/.cache"
export XDG_DATA_HOME="$WORK/home/.local/share" XDG_RUNTIME_DIR="$WORK/run" GSETTINGS_BACKEND=memory
if [ "${ON_OWN_BUS:-}" != 1 ]; then
    mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
    ON_OWN_BUS=1 exec dbus-run-session -- bash "$0"
fi

case "$ENGINE" in
ibus)
    export GTK_IM_MODULE=ibus XMODIFIERS=@im=ibus
    candidates_title="ibus-ui-gtk3"
    start_input_method() {
        # With its panel, which shows the candidates.
        ibus-daemon --xim --replace --panel=/usr/libexec/ibus-ui-gtk3 > "$WORK/ime.log" 2>&1 &
        echo $! > "$WORK/ime.pid"
        for _ in $(seq 100); do input_method_on 2>/dev/null && break; sleep 0.1; done
        input_method_on || { echo "ibus has no pinyin engine"; exit 1; }
        # Candidates reach only a panel that holds its name on ibus's own
        # bus; under load it comes up seconds after the daemon.
        for _ in $(seq 300); do panel_up && return; sleep 0.1; done
        echo "ibus's panel did not start"
        exit 1
    }
    panel_up() {
        gdbus call --address "$(ibus address)" --dest org.freedesktop.DBus \
            --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner \
            org.freedesktop.IBus.Panel 2>/dev/null | grep -q true
    }
    # ibus 1.5.27 may fail with its engine set: the engine it names tells.
    use_engine() { ibus engine "$1" || true; [ "$(ibus engine)" = "$1" ]; }
    input_method_on() { use_engine libpinyin; }
    input_method_off() { use_engine xkb:us::eng; }
    ;;
fcitx5)
    export GTK_IM_MODULE=fcitx XMODIFIERS=@im=fcitx
    candidates_title="Fcitx5 Input Window"
    start_input_method() {
        # Its profile: US keyboard and pinyin, pinyin from the start in every
        # window, so that no trigger key is needed.
        mkdir -p "$XDG_CONFIG_HOME/fcitx5"
        printf '%s\n' '[Groups/0]' 'Name=Default' 'Default Layout=us' 'DefaultIM=pinyin' '' \
            '[Groups/0/Items/0]' 'Name=keyboard-us' 'Layout=' '' \
            '[Groups/0/Items/1]' 'Name=pinyin' 'Layout=' '' \
            '[GroupOrder]' '0=Default' > "$XDG_CONFIG_HOME/fcitx5/profile"
        printf '%s\n' '[Behavior]' 'ActiveByDefault=True' 'ShareInputState=All' \
            > "$XDG_CONFIG_HOME/fcitx5/config"
        # Only what a GTK program on X needs: no XIM, no second frontend.
        fcitx5 --disable=all --enable=dbus,dbusfrontend,xcb,classicui,keyboard,pinyin,punctuation \
            > "$WORK/ime.log" 2>&1 &
        echo $! > "$WORK/ime.pid"
        # Asked before it holds its bus name, the bus would start a second,
        # unconfigured fcitx5 of its own (org.fcitx.Fcitx5.service).
        for _ in $(seq 100); do on_bus org.fcitx.Fcitx5 && break; sleep 0.1; done
        for _ in $(seq 100); do [ "$(fcitx5-remote -n 2>/dev/null)" = pinyin ] && break; sleep 0.1; done
        [ "$(fcitx5-remote -n 2>/dev/null)" = pinyin ] || { echo "fcitx5 has no pinyin engine"; exit 1; }
    }
    input_method_on() { fcitx5-remote -o; }
    input_method_off() { fcitx5-remote -c; }
    ;;
esac

on_bus() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# "WIDTHxHEIGHT+X+Y" of the shown candidate window, if there is one.
candidate_window() {
    local id
    for id in $(xwininfo -root -tree | sed -n "s/^ *\(0x[0-9a-f]*\) \"$candidates_title\".*/\1/p"); do
        xwininfo -id "$id" | grep -q 'Map State: IsViewable' || continue
        xwininfo -id "$id" | sed -n 's/^ *-geometry \(.*\)/\1/p'
    done
}

# Where the preedit shows: the screen just above the click at (100, 40).
above_click() { import -window root -crop 120x28+95+12 "$WORK/$1.png"; }

start_input_method
printf '学习' | xclip -selection clipboard
for movie in typing typing_as3; do
    "$PELMO_BIN/pelmo-player-host" --size 400x120 "$URL$movie.swf" < /dev/null > "$WORK/$movie.out" &
    host=$!
    for _ in $(seq 900); do grep -q '"ready"' "$WORK/$movie.out" && break; sleep 0.1; done
    grep -q '"ready"' "$WORK/$movie.out" || { echo "$movie did not start"; exit 1; }
    window="$(xdotool search --name '^pelmo player test$' | head -n 1)"
    xdotool windowfocus --sync "$window"
    xdotool mousemove --window "$window" 100 40 click 1
    sleep 1
    above_click "$movie.before"
    input_method_on
    xdotool type --delay 150 nihao
    # The panel is a process of its own, slow to show under load.
    for _ in $(seq 100); do
        candidate_window > "$WORK/$movie.candidates"
        [ -s "$WORK/$movie.candidates" ] && break
        sleep 0.1
    done
    above_click "$movie.composing"
    xdotool key --delay 150 space
    sleep 1
    above_click "$movie.committed"
    input_method_off
    xdotool type --delay 150 ab
    xdotool key --delay 150 Left Left
    input_method_on
    xdotool type --delay 150 nihao
    xdotool key --delay 150 space
    sleep 1
    input_method_off
    xdotool key --delay 150 Return ctrl+v
    sleep 2
    kill "$host"
    wait "$host" || true
done
echo typed
DESK
WORK="$work" ENGINE="$engine" URL="http://127.0.0.1:$port/" setsid \
    "$PELMO_SOURCE_DIR/tests/support/with-xvfb" bash "$work/desk.sh" > "$work/desk.log" 2>&1 &
desk_pid=$!
for _ in $(seq 1800); do
    grep -q '^typed$' "$work/desk.log" && break
    kill -0 "$desk_pid" 2>/dev/null || fail "the desktop ended before the keys were typed"
    sleep 0.1
done
grep -q '^typed$' "$work/desk.log" || fail "the keys were not typed"

# Every change of the field, each once: the committed characters, the Latin
# keys, the second 你好 at the caret before "ab", the pasted text; never a
# preedit.
expected="你 你好 你好a 你好ab 你好你ab 你好你好ab 你好你好学习ab"
for movie in typing typing_as3; do
    texts="$(sed -n 's/.*name="text".*<string>\(.*\)<\/string>.*/\1/p' "$work/$movie.out" | tr '\n' ' ')"
    echo "$movie: the field's text after each change: $texts"
    [ "$texts" = "$expected " ] || fail "$movie: the field changed as '$texts', not as '$expected'"
done
keys="$(sed -n 's/.*name="key".*<number>\(.*\)<\/number>.*/\1/p' "$work/typing.out" | tr '\n' ' ')"
echo "typing: the keys the movie heard: $keys"
grep -q '^20320 22909 65 66 37 37 20320 22909 13 ' <<< "$keys" ||
    fail "the movie heard keys '$keys', not 你 好 a b Left Left 你 好 Enter (20320 22909 65 66 37 37 20320 22909 13) before Ctrl+V"

# The preedit above the click while composing, gone once committed.
changed_pixels() {
    local count
    count="$(compare -metric AE -fuzz 25% "$work/$1.png" "$work/$2.png" null: 2>&1 || true)"
    echo "${count%% *}"
}
for movie in typing typing_as3; do
    shown="$(changed_pixels "$movie.before" "$movie.composing")"
    gone="$(changed_pixels "$movie.before" "$movie.committed")"
    echo "$movie: pixels above the click changed while composing: $shown, once committed: $gone"
    ((shown > 100)) || fail "$movie: the preedit did not show above the click"
    ((gone < 20)) || fail "$movie: the preedit stayed after the text was committed"
done

# The candidates by the pupil's click (100, 40) in the field (20, 20,
# 360x40): the web view gives the input method its caret there.
# ibus's panel now and then misses the first composition of a loaded
# machine, so one movie's showing suffices; a window shown elsewhere fails.
shown=0
for movie in typing typing_as3; do
    box="$(head -n 1 "$work/$movie.candidates")"
    echo "$movie: candidate window $box"
    [[ "$box" =~ ^[0-9]+x[0-9]+\+([0-9]+)\+([0-9]+)$ ]] || continue
    x="${BASH_REMATCH[1]}" y="${BASH_REMATCH[2]}"
    ((x >= 90 && x <= 130 && y >= 40 && y <= 90)) ||
        fail "$movie: the candidate window is at $x,$y, not by the click at 100,40"
    shown=$((shown + 1))
done
((shown > 0)) || fail "no candidate window showed while composing"
echo "input method ($engine): composed text arrived once, at the caret"
