# Sourced by the server benchmarks: builds the optimised tree (build/bench,
# or PELMO_BENCH_BUILD) with the targets in bench_targets, makes $work
# (removed at exit, with every process whose PID is in pids stopped), and
# defines free_port, port_from and start_nginx.
source "$(dirname "${BASH_SOURCE[0]}")/build.sh"
bench_build "${bench_targets[@]}"

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The port a server prints as "port N" once it listens.
port_from() {
    for _ in $(seq 100); do
        grep -q '^port ' "$1" 2>/dev/null && break
        sleep 0.05
    done
    sed -n 's/^port \([0-9]*\)$/\1/p' "$1"
}

# nginx on $work/www at nginx_port (its PID in nginx_pid and pids), once it answers.
start_nginx() {
    nginx_port="$(free_port)"
    cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/b; proxy_temp_path $work/nginx/p;
  fastcgi_temp_path $work/nginx/f; uwsgi_temp_path $work/nginx/u; scgi_temp_path $work/nginx/s;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
    nginx_pid=$!
    pids+=("$nginx_pid")
    for _ in $(seq 50); do
        curl -s -o /dev/null "http://127.0.0.1:$nginx_port/f16k.bin" && return
        sleep 0.1
    done
    echo "nginx did not start" >&2
    exit 1
}
