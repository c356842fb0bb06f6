#!/usr/bin/env bash
# pelmo-httpget against python3's http.server: body, range, header, failures.
set -euo pipefail
work="$(mktemp -d)"
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/site"
printf 'pelmo line\n%.0s' $(seq 1 300) >"$work/site/file.txt"
python3 -u -m http.server --bind 127.0.0.1 --directory "$work/site" 0 >"$work/server.out" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 1 100); do
    port="$(sed -n 's/.* port \([0-9][0-9]*\) .*/\1/p' "$work/server.out" | head -n 1)"
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || { echo "http.server did not start" >&2; cat "$work/server.out" >&2; exit 1; }

get="$PELMO_BIN/pelmo-httpget"
"$get" --host 127.0.0.1 --port "$port" --path /file.txt >"$work/body"
cmp "$work/body" "$work/site/file.txt"

"$get" --host 127.0.0.1 --port "$port" --path /file.txt --range 11-21 >"$work/range" || true
# http.server answers ranges only from Python 3.12; either way the bytes must be right.
if [ "$(wc -c <"$work/range")" -eq 11 ]; then
    cmp "$work/range" <(head -c 22 "$work/site/file.txt" | tail -c 11)
else
    cmp "$work/range" "$work/site/file.txt"
fi

"$get" --host 127.0.0.1 --port "$port" --path /missing --include >"$work/missing" || true
head -n 1 "$work/missing" | grep -q '^HTTP/1.0 404 '

# A refused connection: the designed message on standard error, exit status 1...
closed="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
status=0
"$get" --host 127.0.0.1 --port "$closed" 2>"$work/err" || status=$?
[ "$status" -eq 1 ]
grep -q 'connect()函数执行失败!' "$work/err"
# ...and the next line says where and why.
grep -A1 'connect()函数执行失败!' "$work/err" | tail -n 1 |
    grep -qx "pelmo-httpget: cannot connect to 127.0.0.1 port $closed: Connection refused"

status=0
"$get" --port 80 2>/dev/null || status=$?
[ "$status" -eq 2 ]
echo "pelmo-httpget: ok"
