#!/usr/bin/env bash
# scripts/setup on a copy with its own package list, with stand-ins on PATH
# for id, sudo, fuser and apt-get: no package is installed for real.
set -euo pipefail

source_dir="${PELMO_SOURCE_DIR:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/out "$work"/err; do sed 's/^/  | /' "$f" >&2; done; exit 1; }

mkdir -p "$work/tree/scripts" "$work/fake"
cp "$source_dir/scripts/setup" "$work/tree/scripts/setup"
echo "pelmo-no-such-package" > "$work/tree/scripts/packages.txt"
fake() { printf '#!/bin/sh\n%s\n' "$2" > "$work/fake/$1"; chmod +x "$work/fake/$1"; }
fake npm 'exit 0'
fake apt-get 'echo "apt-get $*" >> "'"$work"'/apt.log"'

run_setup() {
    local status=0
    PATH="$work/fake:/usr/bin:/bin" "$@" "$work/tree/scripts/setup" > "$work/out" 2> "$work/err" < /dev/null || status=$?
    echo "$status"
}

# Not root and no sudo: the command to run instead, and nothing attempted.
fake id 'echo 1000'
[ "$(run_setup env)" = 1 ] || fail "without root: exit status"
grep -q "needs root" "$work/err" || fail "without root: no explanation"
grep -q "apt-get install -y --no-install-recommends pelmo-no-such-package" "$work/err" ||
    fail "without root: no command to run"
[ ! -e "$work/apt.log" ] || fail "without root: apt-get was called"

# Root, another package run holds the lock: said so, and apt-get waits for it.
fake id 'echo 0'
fake fuser 'exit 0'
[ "$(run_setup env PELMO_APT_LOCK_TIMEOUT=42)" = 0 ] || fail "as root: exit status"
grep -q "another package run holds /var/lib/dpkg/lock-frontend; waiting up to 42 s" "$work/out" ||
    fail "as root: the wait is not announced"
grep -q -- "-o DPkg::Lock::Timeout=42 update" "$work/apt.log" || fail "update does not wait for the lock"
grep -q -- "-o DPkg::Lock::Timeout=42 install -y -q --no-install-recommends pelmo-no-such-package" \
    "$work/apt.log" || fail "install does not wait for the lock"

[ "$(run_setup env PELMO_APT_LOCK_TIMEOUT=soon)" = 2 ] || fail "a bad time-out is not a usage error"
grep -q "PELMO_APT_LOCK_TIMEOUT must be a number of seconds, not 'soon'" "$work/err" ||
    fail "a bad time-out is not named"
echo "setup: all cases passed"
