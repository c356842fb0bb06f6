#!/usr/bin/env bash
# A settings file far larger than any real one, downloaded from a hostile
# content site or left as the copy of an earlier run, is refused before it
# is read: pelmo-startup shows its message, and its peak memory (VmHWM, read
# from /proc) stays under 64 MB. A document just at the limit (1 MiB) still
# loads; its peak is printed, not bounded (its parse alone takes tens of MB).
set -euo pipefail

tool="${PELMO_BIN:?}/pelmo-startup"
work="$(mktemp -d)"
site_pid=""
tool_pid=""
cleanup() {
    [ -z "$tool_pid" ] || kill "$tool_pid" 2> /dev/null || true
    [ -z "$site_pid" ] || kill "$site_pid" 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source "${PELMO_SOURCE_DIR:?}/tests/support/script-helpers.sh"

mkdir -p "$work/site" "$work/bin"
touch "$work/bin/lame_enc.so"
echo "FWS boot" > "$work/site/pelmoboot.swf"
start_site "$work/site"
site="$site_url"
dead="http://127.0.0.1:1/"

# elements FILE BYTES: a well-formed settings document of that many bytes,
# nearly all of it empty elements.
elements() {
    python3 - "$1" "$2" << 'EOF'
import sys
path, size = sys.argv[1], int(sys.argv[2])
head = b'<?xml version="1.0"?>\n<config><DelMod><mod1>1</mod1></DelMod>'
tail = b'</config>\n'
body = size - len(head) - len(tail)
with open(path, "wb") as out:
    out.write(head + b"<a/>" * (body // 4) + b" " * (body % 4) + tail)
EOF
}

# CASE: the site's file (or none), the copy left in the cache (or none),
# the content site, the action expected.
limit=$((1024 * 1024))
cache="$work/appdata/pelmodata/sz"
prepare() {
    rm -rf "$work/appdata" "$work/site/pelmocfg.xml"
    mkdir -p "$cache"
    case "$1" in
        sparse-copy) truncate -s 1G "$cache/pelmocfg.xml" ;;
        elements-copy) elements "$cache/pelmocfg.xml" $((48 * 1024 * 1024)) ;;
        served-sparse) truncate -s 1G "$work/site/pelmocfg.xml" ;;
        served-elements) elements "$work/site/pelmocfg.xml" $((48 * 1024 * 1024)) ;;
        over-limit) elements "$work/site/pelmocfg.xml" $((limit + 1)) ;;
        at-limit) elements "$work/site/pelmocfg.xml" "$limit" ;;
    esac
}
cases=(
    "sparse-copy $dead ^message 打开资源更新文件失败！$"
    "elements-copy $dead ^message 打开资源更新文件失败！$"
    "served-sparse $site ^message 打开资源更新文件失败！$"
    "served-elements $site ^message 打开资源更新文件失败！$"
    "over-limit $site ^message 打开资源更新文件失败！$"
    "at-limit $site ^play$ unbounded"
)
for entry in "${cases[@]}"; do
    read -r name url expected bound <<< "$entry"
    prepare "$name"
    APPDATA="$work/appdata" PELMO_LOG_DIR="$work/log" PELMO_UNATTENDED=1 \
        "$tool" --content-url "$url" --first-port 0 --program-folder "$work/bin" \
        > "$work/out" 2> "$work/err" &
    tool_pid=$!
    wait_for "$work/out" '^play$\|^message ' || fail "$name: no start-up actions: $(cat "$work/err")"
    grep -q -- "$expected" "$work/out" || fail "$name: $(cat "$work/out")"
    peak_kb="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$tool_pid/status")"
    kill -TERM "$tool_pid"
    wait "$tool_pid" || true
    tool_pid=""
    echo "$name: peak $((peak_kb / 1024)) MB"
    [ -n "$bound" ] || [ "$peak_kb" -lt $((64 * 1024)) ] || fail "$name: peak memory $peak_kb kB"
done
echo "large settings files refused unread"
