#!/usr/bin/env bash
# The scripts answer --help and --version at once with status 0, and the run
# command's --help prints the client's help without a display and starts
# nothing (on a copy of the tree whose release client is the test build's).
set -euo pipefail

source_dir="${PELMO_SOURCE_DIR:?}"
bin="${PELMO_BIN:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; sed 's/^/  | /' "$work/out" "$work/err" >&2; failures=$((failures + 1)); }

# (The run command's own --help needs a built client: tried on the copy below.)
for script in run setup test tidy screenshot-demo; do
    for option in -h --help --version; do
        [ "$script" != run ] || [ "$option" = --version ] || continue
        status=0
        env -u DISPLAY -u WAYLAND_DISPLAY "$source_dir/scripts/$script" "$option" \
            > "$work/out" 2> "$work/err" < /dev/null || status=$?
        case "$option" in
            --version) wanted="^$script (pelmo) [0-9]" ;;
            *) wanted="^Usage: scripts/$script" ;;
        esac
        [ "$status" = 0 ] && head -n 1 "$work/out" | grep -q "$wanted" ||
            fail "scripts/$script $option: exit $status"
    done
done

tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/build/release/bin"
cp "$source_dir/scripts/run" "$tree/scripts/"
cp "$source_dir/CMakeLists.txt" "$tree/"
ln -s "$bin/pelmo" "$tree/build/release/bin/pelmo"
# A setup that runs would be a step started: make it loud.
printf '#!/bin/sh\necho setup ran >&2\nexit 1\n' > "$tree/scripts/setup"
chmod +x "$tree/scripts/setup"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u PELMO_CONTENT_URL "$tree/scripts/run" --help \
    > "$work/out" 2> "$work/err" < /dev/null || status=$?
[ "$status" = 0 ] || fail "run --help without a display: exit $status"
grep -q '^Usage: scripts/run' "$work/out" || fail "run --help: no usage of its own"
grep -q '^Usage: pelmo \[OPTION\]' "$work/out" || fail "run --help: not the client's help"
[ ! -s "$work/err" ] || fail "run --help wrote to standard error"
[ -z "$(ls "$tree/build/release" | grep -v '^bin$')" ] || fail "run --help started something"

[ "$failures" = 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "scripts' help: all cases passed"
