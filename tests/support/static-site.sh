# Sourced by test scripts: static_site_start FOLDER serves the folder with
# Python's HTTP server on a free loopback port and sets static_site_port and
# static_site_pid (the caller ends it); returns 1 when it does not start.
static_site_start() {
    local log
    log="$(mktemp)"
    python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$1" > "$log" 2>&1 &
    static_site_pid=$!
    static_site_port=""
    for _ in $(seq 100); do
        static_site_port="$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$log" | head -n 1)"
        [ -n "$static_site_port" ] && break
        sleep 0.05
    done
    rm -f "$log"
    [ -n "$static_site_port" ]
}
