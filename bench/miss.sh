#!/usr/bin/env bash
# Benchmark of a cache miss: pelmo-serve against nginx's proxy_cache, both
# filling an empty cache from the same upstream (nginx serving a folder), in
# alternating rounds of one run. For each case: curl's time to the first
# byte and to the last, the medians of the rounds, the ratio of the medians
# to nginx and the spread of the rounds' ratios.
#  first byte, 100 MiB miss       goal: within 2 ms of nginx
#  whole miss, 16 KiB/1 MiB/100 MiB goal: <= 1.05 x nginx
#  the same through an upstream that sends at 2 MB/s (a school link), 4 MiB
#  a fresh process's first miss (16 KiB) against its second
# Every round asks for a new name (a query string), so each request misses;
# the cached copies go between rounds.
# Usage: bench/miss.sh [rounds, default 7] [cases, default "100m 1m 16k slow"]
# Builds pelmo-serve optimised (build/bench) and needs nginx and curl.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds="${1:-7}"
cases="${2:-100m 1m 16k slow}"
bench_targets=(pelmo-serve)
source "$root/bench/server-env.sh"

mkdir -p "$work/www" "$work/nginx/logs" "$work/nginx/cache" "$work/pelmo"
chmod 755 "$work" # nginx workers run as another user when started by root
head -c $((16 * 1024)) /dev/urandom > "$work/www/f16k.bin"
head -c $((1024 * 1024)) /dev/urandom > "$work/www/f1m.bin"
head -c $((4 * 1024 * 1024)) /dev/urandom > "$work/www/f4m.bin"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$work/www/f100m.bin"

upstream_port="$(free_port)"
slow_port="$(free_port)"
cache_port="$(free_port)"
# nginx as its users tune it; the upstream and the proxy_cache anchor in one
# instance, on ports of their own.
nginx_tuned_config nginx "$(cat <<CONF
  proxy_cache_path $work/nginx/cache levels=1:2 keys_zone=miss:10m max_size=2g use_temp_path=off;
  server { listen 127.0.0.1:$upstream_port; root $work/www; }
  server { listen 127.0.0.1:$slow_port; root $work/www; limit_rate 2000000; }
  server {
    listen 127.0.0.1:$cache_port;
    location / {
      proxy_pass http://127.0.0.1:\$arg_up;
      proxy_cache miss;
      proxy_cache_valid 200 1h;
      proxy_http_version 1.1;
    }
  }
CONF
)" > "$work/nginx/nginx.conf"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
pids+=("$!")
wait_for_nginx "$upstream_port"

start_pelmo() {
    local upstream="$1"
    rm -f "$work/serve.out"
    PELMO_LOG_DIR="$work/log" "$build/bin/pelmo-serve" --root "$work/pelmo" \
        --content-url "http://127.0.0.1:$upstream/" --port 0 > "$work/serve.out" &
    pelmo_pid=$!
    pids+=("$pelmo_pid")
    pelmo_port="$(port_from "$work/serve.out")"
}
stop_pelmo() {
    kill "$pelmo_pid"
    wait "$pelmo_pid" 2>/dev/null || true
}

# "first-byte-ms whole-ms" of one request, checked for its length.
fetch() {
    local url="$1" size="$2" out
    out="$(curl -s --noproxy '*' -o /dev/null -w '%{http_code} %{size_download} %{time_starttransfer} %{time_total}' "$url")"
    read -r code got first whole <<< "$out"
    if [ "$code" != 200 ] || [ "$got" != "$size" ]; then
        echo "  bad answer from $url: $out" >&2
    fi
    awk -v a="$first" -v b="$whole" 'BEGIN { printf "%.3f %.3f\n", a * 1000, b * 1000 }'
}

forget_copies() {
    find "$work/pelmo" "$work/nginx/cache" -type f -delete
}

# Median and spread of a column of numbers: "median (lo-hi)".
summary() {
    sort -g | awk '{ v[NR] = $1 } END { printf "%.3f (%.3f-%.3f)", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

serial=0
# One case: rounds of a miss at pelmo-serve and at nginx, their order
# alternating; prints the first byte and the whole time of each.
compare() {
    local name="$1" file="$2" upstream="$3" i size p n
    size="$(stat -c %s "$work/www/$file")"
    local p_first="" p_whole="" n_first="" n_whole="" d_first="" r_whole=""
    for i in $(seq "$rounds"); do
        serial=$((serial + 1))
        local pelmo_url="http://127.0.0.1:$pelmo_port/$file?r=$serial"
        local nginx_url="http://127.0.0.1:$cache_port/$file?up=$upstream&r=$serial"
        if [ $((i % 2)) = 1 ]; then
            p="$(fetch "$pelmo_url" "$size")"
            n="$(fetch "$nginx_url" "$size")"
        else
            n="$(fetch "$nginx_url" "$size")"
            p="$(fetch "$pelmo_url" "$size")"
        fi
        forget_copies
        p_first+="${p% *}"$'\n'
        p_whole+="${p#* }"$'\n'
        n_first+="${n% *}"$'\n'
        n_whole+="${n#* }"$'\n'
        d_first+="$(awk -v a="${p% *}" -v b="${n% *}" 'BEGIN { printf "%.3f", a - b }')"$'\n'
        r_whole+="$(awk -v a="${p#* }" -v b="${n#* }" 'BEGIN { printf "%.3f", a / b }')"$'\n'
    done
    printf "%-34s first byte ms: pelmo-serve %s, nginx %s, difference %s\n" "$name" \
        "$(printf '%s' "$p_first" | summary)" "$(printf '%s' "$n_first" | summary)" \
        "$(printf '%s' "$d_first" | summary)"
    printf "%-34s whole ms:      pelmo-serve %s, nginx %s, ratio %s\n" "" \
        "$(printf '%s' "$p_whole" | summary)" "$(printf '%s' "$n_whole" | summary)" \
        "$(printf '%s' "$r_whole" | summary)"
}

echo "curl, $rounds alternating rounds, medians (lowest-highest), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
start_pelmo "$upstream_port"
# A fresh process's first miss, against its second (both 16 KiB).
cold="$(fetch "http://127.0.0.1:$pelmo_port/f16k.bin?cold" 16384)"
warm="$(fetch "http://127.0.0.1:$pelmo_port/f16k.bin?warm" 16384)"
echo "fresh process, 16 KiB miss: first ${cold#* } ms, second ${warm#* } ms (whole)"
fetch "http://127.0.0.1:$cache_port/f16k.bin?up=$upstream_port&warm" 16384 > /dev/null
forget_copies
for case in $cases; do
    case "$case" in
        100m) compare "100 MiB miss" f100m.bin "$upstream_port" ;;
        1m) compare "1 MiB miss" f1m.bin "$upstream_port" ;;
        16k) compare "16 KiB miss" f16k.bin "$upstream_port" ;;
        slow)
            stop_pelmo
            start_pelmo "$slow_port"
            fetch "http://127.0.0.1:$pelmo_port/f16k.bin?warm" 16384 > /dev/null
            compare "4 MiB miss, upstream at 2 MB/s" f4m.bin "$slow_port"
            ;;
    esac
done
stop_pelmo
echo "load at the end $(cut -d' ' -f1-3 /proc/loadavg)"
