#!/usr/bin/env bash
# The README's publishing recipe, step by step: a key made with pelmo-sign, a
# client signed as pelmo of its version and published on a content site, and
# pelmoupdate --check installing it; a tampered client, a signature for
# another version and an older version are refused.
set -euo pipefail

work="$(mktemp -d)"
site_pid=""
trap '[ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
mkdir -p site bin appdata

# Once, on the publisher's machine: the key and the signing-key setting.
key="$("$PELMO_BIN/pelmo-sign" --generate-key signing.key | tail -n 1)"
[ "$(stat -c %a signing.key)" = 600 ]
# A key is never replaced by a second run.
cp signing.key signing.key.first
if "$PELMO_BIN/pelmo-sign" --generate-key signing.key 2> /dev/null; then
    echo "pelmo-sign replaced an existing key" >&2
    exit 1
fi
cmp signing.key signing.key.first

publish() { # VERSION: the client signed as pelmo VERSION, then the version element
    "$PELMO_BIN/pelmo-sign" --key-file signing.key --name pelmo --version "$1" site/pelmo > /dev/null
    printf '<?xml version="1.0" encoding="utf-8"?>\n<config>\n  <Client><FilePELMO>%s</FilePELMO></Client>\n</config>\n' \
        "$1" > site/pelmocfg.xml
}
check() {
    bin/pelmoupdate --check --content-url "http://127.0.0.1:$port/" --signing-key "$key"
}

printf '#!/bin/sh\necho "new client" >> "%s/started"\n' "$work" > site/pelmo
publish 1006

coproc SITE { exec python3 -u -m http.server 0 --bind 127.0.0.1 --directory site 2>/dev/null; }
site_pid=$SITE_PID
read -r banner <&"${SITE[0]}"
port="$(sed -E 's/.* port ([0-9]+) .*/\1/' <<<"$banner")"

cp "$PELMO_BIN/pelmoupdate" bin/
export APPDATA="$work/appdata" PELMO_LOG_DIR="$work/log"
out="$(check)"
echo "$out"
grep -qx 'outcome: no local settings copy; client update download succeeded' <<<"$out"
cmp site/pelmo bin/pelmo
[ -x bin/pelmo ]
cp bin/pelmo installed

# A client whose bytes changed after signing is refused. (A new release has
# new bytes: the installed ones, signed as 1007, would count as that release.)
echo '# release 1007' >> site/pelmo
publish 1007
echo 'echo tampered' >> site/pelmo
if check; then
    echo "a tampered client was accepted" >&2
    exit 1
fi
cmp installed bin/pelmo

# A signature for another version is refused.
publish 1007
sed -i 's/1007/1008/' site/pelmocfg.xml
if check; then
    echo "a client signed for another version was accepted" >&2
    exit 1
fi
cmp installed bin/pelmo

# An older, validly signed client is not installed; the installed one starts.
publish 1005
out="$(check)"
grep -qx 'outcome: published version older than the installed one; installed client kept' <<<"$out"
cmp installed bin/pelmo
grep -q 'The published client version 1005 is older than the installed 1006' log/pelmoupdate.log
echo "publishing recipe works"
