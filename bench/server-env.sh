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

# The configuration of an nginx tuned as its users tune it (sendfile,
# tcp_nopush, tcp_nodelay, open_file_cache, no access log, one worker per
# CPU), its files in $work/NAME, with EXTRA (server blocks, cache paths)
# inside its http block: nginx_tuned_config NAME EXTRA.
nginx_tuned_config() {
    local name="$1" extra="$2"
    cat <<CONF
daemon off;
worker_processes $(nproc);
pid $work/$name/nginx.pid;
error_log $work/$name/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  open_file_cache max=1000 inactive=20s;
  open_file_cache_valid 30s;
  keepalive_requests 1000000;
  client_body_temp_path $work/$name/b; proxy_temp_path $work/$name/p;
  fastcgi_temp_path $work/$name/f; uwsgi_temp_path $work/$name/u; scgi_temp_path $work/$name/s;
$extra
}
CONF
}

# wait_for_nginx PORT: until nginx answers on PORT, else the run ends.
wait_for_nginx() {
    for _ in $(seq 50); do
        curl -s -o /dev/null "http://127.0.0.1:$1/f16k.bin" && return
        sleep 0.1
    done
    echo "nginx did not start" >&2
    exit 1
}

# nginx on $work/www, tuned as above, once it answers. $1 names its folder
# below $work (default nginx); with "reuseport" as $2 each worker gets a
# listening socket of its own (a second anchor). Sets nginx_port and
# nginx_pid, or for another name reuse_port and reuse_pid; the PID goes
# into pids.
start_nginx() {
    local name="${1:-nginx}" listen_options="${2:-}" port
    port="$(free_port)"
    mkdir -p "$work/$name/logs"
    nginx_tuned_config "$name" \
        "  server { listen 127.0.0.1:$port $listen_options; root $work/www; }" \
        > "$work/$name/nginx.conf"
    nginx -p "$work/$name" -c "$work/$name/nginx.conf" -e "$work/$name/logs/error.log" &
    local pid=$!
    pids+=("$pid")
    if [ "$name" = nginx ]; then nginx_port="$port" nginx_pid="$pid"; else reuse_port="$port" reuse_pid="$pid"; fi
    wait_for_nginx "$port"
}
