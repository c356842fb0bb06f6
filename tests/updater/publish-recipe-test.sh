#!/usr/bin/env bash
# The README's publishing recipe, step by step: an Ed25519 key made and used
# with openssl, a client published with its signature and version on a
# content site, and pelmoupdate --check installing it.
set -euo pipefail

work="$(mktemp -d)"
site_pid=""
trap '[ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
mkdir -p site bin appdata

# Once, on the publisher's machine: the key pair and the signing-key setting.
openssl genpkey -algorithm ed25519 -out signing-key.pem
key="$(openssl pkey -in signing-key.pem -pubout -outform DER | tail -c 32 | base64)"

# For every release: the client, its signature and the version element.
printf '#!/bin/sh\necho "new client" >> "%s/started"\n' "$work" > site/pelmo
openssl pkeyutl -sign -inkey signing-key.pem -rawin -in site/pelmo -out site/pelmo.sig
printf '<?xml version="1.0" encoding="utf-8"?>\n<config>\n  <Client><FilePELMO>1006</FilePELMO></Client>\n</config>\n' \
    > site/pelmocfg.xml

coproc SITE { exec python3 -u -m http.server 0 --bind 127.0.0.1 --directory site 2>/dev/null; }
site_pid=$SITE_PID
read -r banner <&"${SITE[0]}"
port="$(sed -E 's/.* port ([0-9]+) .*/\1/' <<<"$banner")"

cp "$PELMO_BIN/pelmoupdate" bin/
export APPDATA="$work/appdata"
out="$(bin/pelmoupdate --check --content-url "http://127.0.0.1:$port/" --signing-key "$key")"
echo "$out"
grep -qx 'outcome: no local settings copy; client update download succeeded' <<<"$out"
cmp site/pelmo bin/pelmo
[ -x bin/pelmo ]

# A client whose bytes changed after signing is refused.
printf '<config><Client><FilePELMO>1007</FilePELMO></Client></config>\n' > site/pelmocfg.xml
echo 'echo tampered' >> site/pelmo
if bin/pelmoupdate --check --content-url "http://127.0.0.1:$port/" --signing-key "$key"; then
    echo "a tampered client was accepted" >&2
    exit 1
fi
! grep -q tampered bin/pelmo
echo "publishing recipe works"
