#!/usr/bin/env bash
# Runs every fuzz target at once, each on a copy of its committed seeds, and
# prints one row per target: executions, edges covered, features, new units
# and findings (crash, leak, timeout or out-of-memory reproducers).
# Usage: bench/fuzz.sh [--seconds S] [--runs N] [--jobs J] [--out DIR] [--only T1,T2]
#   --seconds  time per target (default 60); --runs stops a target earlier
#   --jobs     processes per target (default: the cores shared out, at least 1)
#   --out      where corpora, reproducers and logs stay (default build/fuzz-runs)
#   --only     these targets alone (comma-separated names)
# Builds the fuzz tree with clang (PELMO_FUZZ_BUILD, default build/fuzz).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PELMO_FUZZ_BUILD:-$root/build/fuzz}"
seconds=60 runs=0 jobs=0 out="$root/build/fuzz-runs" only=""
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --jobs) jobs="$2"; shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --only) only=",$2,"; shift 2 ;;
        -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "fuzz.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done
for value in "$seconds" "$runs" "$jobs"; do
    [[ "$value" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: '$value' is not a whole number" >&2; exit 2; }
done

CXX=clang++ CC=clang cmake -S "$root" -B "$build" -G Ninja -DPELMO_FUZZ=ON \
    -DPELMO_SANITIZE=address,undefined -DPELMO_BUILD_TESTS=OFF -DPELMO_BUILD_BENCH=OFF > /dev/null
cmake --build "$build" > /dev/null

mapfile -t listed < "$build/fuzz-targets.txt"
targets=()
for entry in "${listed[@]}"; do
    [ -z "$only" ] || [[ "$only" == *",${entry%%:*},"* ]] && targets+=("$entry")
done
[ "${#targets[@]}" -gt 0 ] || { echo "fuzz.sh: no target matches '$only'" >&2; exit 2; }
if [ "$jobs" -eq 0 ]; then
    jobs=$(( $(nproc) / ${#targets[@]} ))
    [ "$jobs" -ge 1 ] || jobs=1
fi

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for entry in "${targets[@]}"; do
    IFS=: read -r name corpus dict <<<"$entry"
    dir="$out/$name"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
             -artifact_prefix="$dir/artifacts/")
    [ "$runs" -eq 0 ] || options+=(-runs="$runs")
    [ -z "$dict" ] || options+=(-dict="$root/tests/fuzz/$dict")
    # Several processes share one corpus through fork mode; findings do not stop the others.
    [ "$jobs" -le 1 ] || options+=(-fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    "$build/bin/$name" "${options[@]}" "$dir/corpus" "$root/tests/fuzz/corpus/$corpus" \
        > "$dir/log" 2>&1 &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

printf '%-26s %14s %8s %8s %8s %9s\n' target executions edges features units findings
for entry in "${targets[@]}"; do
    IFS=: read -r name _ _ <<<"$entry"
    dir="$out/$name"
    # The last status line of the run: "#N ... cov: E ft: F ...".
    read -r execs edges features < <(grep -aoE '^#[0-9]+:?[[:space:]].*cov: [0-9]+ ft: [0-9]+' "$dir/log" |
        tail -n 1 | sed -E 's/^#([0-9]+).*cov: ([0-9]+) ft: ([0-9]+)/\1 \2 \3/') || true
    units=$(find "$dir/corpus" -type f | wc -l)
    # Slow units are kept for a look but are no finding: a loaded machine makes them.
    findings=$(find "$dir/artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
        -o -name 'oom-*' \) | wc -l)
    printf '%-26s %14s %8s %8s %8s %9s\n' "$name" "${execs:-?}" "${edges:-?}" "${features:-?}" "$units" "$findings"
    [ "$findings" -eq 0 ] || status=1
done
echo "logs, corpora and reproducers: $out"
exit "$status"
