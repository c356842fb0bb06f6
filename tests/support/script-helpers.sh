# Shared by the script tests (sourced): failing, waiting for a line, and a
# content site. Needs $work, the test's temporary folder.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# wait_for FILE PATTERN: up to 60 s for a line matching PATTERN.
wait_for() {
    for _ in $(seq 600); do
        grep -q -- "$2" "$1" 2> /dev/null && return 0
        sleep 0.1
    done
    return 1
}

# start_site FOLDER: python3's http.server on FOLDER, on loopback, its
# requests in $work/requests.log; sets site_pid and site_url.
start_site() {
    python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$1" \
        > "$work/site.out" 2> "$work/requests.log" &
    site_pid=$!
    wait_for "$work/site.out" 'port [0-9]* ' || fail "content site did not start"
    site_url="http://127.0.0.1:$(grep -o 'port [0-9]*' "$work/site.out" | cut -d' ' -f2)/"
}
