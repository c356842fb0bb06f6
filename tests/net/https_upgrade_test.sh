#!/usr/bin/env bash
# A content site that moved to https: every download follows the redirect
# from http://127.0.0.1/ (port 80) to https://127.0.0.1/ (port 443): the
# client's settings file, the encoder library and the course files
# (pelmo-startup and its local server), the updater's settings file and
# client (pelmoupdate --update-only). A redirect to another origin (from port
# 8080 to https on 443, or to another host), for the settings file, the
# encoder library or a course file, is refused, with one log line that names
# both origins and PELMO_CONTENT_URL. Runs in network and mount
# namespaces of its own: ports 80 and 443 on a private loopback, and the
# test's certificate bound over the system's CA bundle, so verification stays
# on and only this test trusts it.
# Usage: https_upgrade_test.sh (PELMO_BIN names the built programs)
set -euo pipefail

bin="${PELMO_BIN:?}"
if [ "${1:-}" != --inside ]; then
    if [ "$(id -u)" != 0 ] || ! unshare --net --mount true 2> /dev/null; then
        echo "SKIP: needs root for its own network and mount namespaces"
        exit 77
    fi
    exec unshare --net --mount --propagation private "$0" --inside
fi
ip link set lo up

work="$(mktemp -d)"
nginx_pid=""
startup_pid=""
cleanup() {
    for pid in $startup_pid $nginx_pid; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    [ -n "${PELMO_KEEP:-}" ] && echo "kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2> /dev/null
mount --bind "$work/cert.pem" /etc/ssl/certs/ca-certificates.crt

# The site: the settings file, a course file, the signed library and client.
site="$work/site"
mkdir -p "$site/lesson" "$work/key"
key="$("$bin/pelmo-sign" --generate-key "$work/key/secret" | tail -n 1)"
printf '<?xml version="1.0" encoding="utf-8"?>\r\n<pelmo>\r\n  <DelMod></DelMod>\r\n  <Client>\r\n    <FilePELMO>1005</FilePELMO>\r\n  </Client>\r\n</pelmo>\r\n' \
    > "$site/pelmocfg.xml"
echo "lesson one" > "$site/lesson/a.txt"
printf '\177ELF a stand-in library' > "$site/lame_enc.so"
printf '#!/bin/sh\necho stand-in client\n' > "$site/pelmo"
"$bin/pelmo-sign" --key-file "$work/key/secret" --name lame_enc.so --version 1 "$site/lame_enc.so"
"$bin/pelmo-sign" --key-file "$work/key/secret" --name pelmo --version 1005 "$site/pelmo"

mkdir -p "$work/nginx/logs"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/logs/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:80;
    location /elsewhere/ { return 302 http://localhost/\$request_uri; }
    location = /partly/pelmocfg.xml { return 301 https://127.0.0.1/pelmocfg.xml; }
    location /partly/ { return 302 http://localhost\$request_uri; }
    location / { return 301 https://127.0.0.1\$request_uri; }
  }
  server {
    listen 127.0.0.1:8080;
    location / { return 301 https://127.0.0.1\$request_uri; }
  }
  server {
    listen 127.0.0.1:443 ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $site;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
    curl -sf -o /dev/null https://127.0.0.1/pelmocfg.xml && break
    sleep 0.05
done
curl -sf -o /dev/null https://127.0.0.1/pelmocfg.xml || { echo "nginx did not start" >&2; exit 1; }

# CASE URL FOLLOWED: pelmo-startup and pelmoupdate against the content site URL.
run_case() {
    local name="$1" url="$2" followed="$3" dir="$work/$1"
    mkdir -p "$dir/program" "$dir/updater" "$dir/log"
    export APPDATA="$dir/appdata" PELMO_LOG_DIR="$dir/log" PELMO_SIGNING_KEY="$key"
    "$bin/pelmo-startup" --first-port 0 --program-folder "$dir/program" --content-url "$url" \
        > "$dir/startup.out" 2> "$dir/startup.err" &
    startup_pid=$!
    local port=""
    for _ in $(seq 200); do
        port="$(sed -n 's/^port //p' "$dir/startup.out")"
        [ -n "$port" ] && grep -q '^loadmovie\|^message' "$dir/startup.out" && break
        sleep 0.05
    done
    if [ "$followed" = yes ]; then
        for _ in $(seq 200); do [ -f "$dir/program/lame_enc.so" ] && break; sleep 0.05; done
        # Without its settings file the start-up would end on a message.
        grep -q '^loadmovie ' "$dir/startup.out" && ! grep -q '^message' "$dir/startup.out" ||
            fail "$name: the settings file was not fetched: $(cat "$dir/startup.out")"
        cmp -s "$dir/program/lame_enc.so" "$site/lame_enc.so" ||
            fail "$name: the encoder library was not fetched"
        [ "$(curl -s "http://127.0.0.1:$port/lesson/a.txt")" = "lesson one" ] ||
            fail "$name: the course file was not served"
    else
        grep -q '^message ' "$dir/startup.out" || fail "$name: the client did not say it failed"
        curl -s -o /dev/null "http://127.0.0.1:$port/lesson/a.txt" || true
    fi
    kill "$startup_pid"
    wait "$startup_pid" 2> /dev/null || true
    startup_pid=""

    cp "$bin/pelmoupdate" "$dir/updater/"
    local status=0
    "$dir/updater/pelmoupdate" --update-only --content-url "$url" > "$dir/update.out" 2>&1 ||
        status=$?
    if [ "$followed" = yes ]; then
        [ "$status" = 0 ] && cmp -s "$dir/updater/pelmo" "$site/pelmo" ||
            fail "$name: the updater did not install the client: $(cat "$dir/update.out")"
        ! grep -q 'Redirect' "$dir/log/"*.log 2> /dev/null || fail "$name: a redirect was refused"
    else
        [ "$status" != 0 ] || fail "$name: the updater succeeded"
        local from="$4" to="$5" line
        line="Redirect from $from to $to refused: a download follows redirects only within the content site's origin or from http:// to https:// of the same host; set PELMO_CONTENT_URL to the address the site moved to"
        # The settings file's refusal (the client's start-up), and the
        # encoder library's and a course file's if they were tried.
        grep -qF "$line" "$dir/log/RunLog.log" || fail "$name: RunLog.log: $(cat "$dir/log/RunLog.log")"
        grep -qF "$line" "$dir/log/pelmoupdate.log" ||
            fail "$name: pelmoupdate.log: $(cat "$dir/log/pelmoupdate.log")"
    fi
}

run_case upgraded http://127.0.0.1/ yes
run_case port8080 http://127.0.0.1:8080/ no http://127.0.0.1:8080 https://127.0.0.1:443
run_case otherhost http://127.0.0.1/elsewhere/ no http://127.0.0.1:80 http://localhost:80

# The settings file upgraded, the encoder library and a course file sent to
# another host: one run-log line for each, by the download that refused it.
dir="$work/partly"
mkdir -p "$dir/program" "$dir/log"
APPDATA="$dir/appdata" PELMO_LOG_DIR="$dir/log" PELMO_SIGNING_KEY="$key" \
    "$bin/pelmo-startup" --first-port 0 --program-folder "$dir/program" \
    --content-url http://127.0.0.1/partly/ > "$dir/startup.out" 2> "$dir/startup.err" &
startup_pid=$!
for _ in $(seq 200); do grep -q '^loadmovie' "$dir/startup.out" && break; sleep 0.05; done
port="$(sed -n 's/^port //p' "$dir/startup.out")"
curl -s -o /dev/null "http://127.0.0.1:$port/lesson/a.txt" || true
line="Redirect from http://127.0.0.1:80 to http://localhost:80 refused: "
for function in DownloadToFile ResolveCacheFile; do
    for _ in $(seq 100); do grep -qF "[$function]" "$dir/log/RunLog.log" 2> /dev/null && break; sleep 0.05; done
    [ "$(grep -F "$line" "$dir/log/RunLog.log" | grep -cF "[$function]")" = 1 ] ||
        fail "partly: no one line from $function: $(cat "$dir/log/RunLog.log" 2>&1)"
done
[ ! -e "$dir/program/lame_enc.so" ] || fail "partly: the library came from another host"
kill "$startup_pid"
wait "$startup_pid" 2> /dev/null || true
startup_pid=""

[ "$failures" = 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "https upgrade: all checks passed"
