#!/usr/bin/env bash
# pelmo-serve in front of nginx as the content site, judged by curl.
set -euo pipefail

bin="${PELMO_BIN:?}"
work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The content site.
mkdir -p "$work/site/swf" "$work/nginx/logs"
head -c 450000 /dev/urandom > "$work/site/swf/Lesson.SWF"
printf '<cfg/>' > "$work/site/pelmocfg.xml"
printf 'hello' > "$work/site/INDEX.HTML"
nginx_port=""
for attempt in 1 2 3 4 5; do
    nginx_port="$(free_port)"
    cat > "$work/nginx/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $work/nginx/nginx.pid; error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http { access_log $work/nginx/logs/access.log;
  client_body_temp_path $work/nginx/b; proxy_temp_path $work/nginx/p;
  fastcgi_temp_path $work/nginx/f; uwsgi_temp_path $work/nginx/u; scgi_temp_path $work/nginx/s;
  server { listen 127.0.0.1:$nginx_port; root $work/site; } }
CONF
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
    nginx_pid=$!
    for _ in $(seq 50); do
        curl -s -o /dev/null "http://127.0.0.1:$nginx_port/INDEX.HTML" && break 2
        kill -0 "$nginx_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$nginx_pid" 2>/dev/null || true
done
pids+=("$nginx_pid")

# The server, on any free port.
PELMO_LOG_DIR="$work/log" "$bin/pelmo-serve" --root "$work/cache" \
    --content-url "http://127.0.0.1:$nginx_port/" --port 0 > "$work/serve.out" &
serve_pid=$!
pids+=("$serve_pid")
for _ in $(seq 100); do grep -q '^port ' "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
port="$(sed -n 's/^port \([0-9]*\)$/\1/p' "$work/serve.out")"
[ -n "$port" ] || fail "no port line"
base="http://127.0.0.1:$port"

# A course file: fetched once, then from the cache.
curl -s -D "$work/h1" -o "$work/b1" "$base/swf/Lesson.SWF"
cmp -s "$work/b1" "$work/site/swf/Lesson.SWF" || fail "body differs"
grep -q $'^Content-Type: application/x-shockwave-flash\r$' "$work/h1" || fail "content type"
grep -q $'^Content-Length: 450000\r$' "$work/h1" || fail "content length"
cmp -s "$work/cache/swf/Lesson.SWF" "$work/site/swf/Lesson.SWF" || fail "cached copy"
curl -s -o /dev/null "$base/swf/Lesson.SWF"
[ "$(grep -c 'GET /swf/Lesson.SWF ' "$work/nginx/logs/access.log")" = 1 ] || fail "fetched twice"

# The default document, the settings file, a missing file.
[ "$(curl -s "$base/")" = hello ] || fail "default document"
[ "$(curl -s "$base/pelmocfg.xml")" = '<cfg/>' ] || fail "xml"
code="$(curl -s -o /dev/null -w '%{http_code}' "$base/nothing.swf")"
[ "$code" = 404 ] || fail "missing file gave $code"

# With the marker curl keeps the connection for the second request.
curl -sv -o /dev/null -o /dev/null -H 'Connection: Keep-Alive' "$base/" "$base/" 2> "$work/v"
grep -q 'Re-using existing connection' "$work/v" || fail "keep-alive not kept"

# Stops cleanly on SIGTERM, exit status 0.
kill -TERM "$serve_pid"
status=0
wait "$serve_pid" || status=$?
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
curl -s -o /dev/null "$base/" && fail "still answering after SIGTERM"

# Usage errors.
set +e
"$bin/pelmo-serve" --port 1 > /dev/null 2>&1; [ $? = 2 ] || fail "missing --root accepted"
"$bin/pelmo-serve" --help | grep -q -- '--root' || fail "--help"
set -e
echo "pelmo-serve with nginx and curl: ok"
