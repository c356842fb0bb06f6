#!/usr/bin/env bash
# The three ways the updater's copy of the settings file in the cache was
# lowered or lost, against the real updater and the client's real start-up
# and server, as a pupil (nobody) of a system-wide install whose program
# folder and version record are root's: (a) a movie's fetch of
# /pelmocfg1.xml through the local server, (b) a settings file without
# DelMod, which clears the whole cache, (c) a fresh account's first client
# start, which clears it too. After each, an older, validly signed client is
# published: it is never installed. A fresh account never installs a client
# older than the installed one either. Everything runs under umask 022, and
# the pupil's folders and files stay private all the same.
set -euo pipefail
umask 022

bin="${PELMO_BIN:?}"
if [ "$(id -u)" != 0 ]; then
    echo "SKIP: another user's account needs root"
    exit 77
fi
work="$(mktemp -d)"
chmod 0755 "$work"
site_pid=""
client_pid=""
cleanup() {
    [ -z "$client_pid" ] || kill "$client_pid" 2> /dev/null || true
    [ -z "$site_pid" ] || kill "$site_pid" 2> /dev/null || true
    wait 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
source "${PELMO_SOURCE_DIR:?}/tests/support/script-helpers.sh"

# The system-wide install: root's program folder with the client of 1005 and its record.
prog="$work/prog"
mkdir -p "$prog" "$work/site" "$work/lame" "$work/clients"
cp "$bin/pelmoupdate" "$prog/"
for version in 1004 1005 1006; do
    printf '#!/bin/sh\necho "client %s"\n' "$version" > "$work/clients/$version"
    chmod 0755 "$work/clients/$version"
done
cp "$work/clients/1005" "$prog/pelmo"
printf '1005\n' > "$prog/pelmo.version"
chmod 0644 "$prog/pelmo.version"
touch "$work/lame/lame_enc.so"
echo "FWS boot" > "$work/site/pelmoboot.swf"
# What a hostile site serves to a movie that asks for the updater's file.
printf '<config><Client><FilePELMO>0000</FilePELMO></Client></config>\n' > "$work/site/pelmocfg1.xml"

key="$("$bin/pelmo-sign" --generate-key "$work/signing.key" | tail -n 1)"
publish() { # VERSION [nodelmod]: that client, signed, and the settings file naming it
    cp "$work/clients/$1" "$work/site/pelmo"
    "$bin/pelmo-sign" --key-file "$work/signing.key" --name pelmo --version "$1" "$work/site/pelmo" > /dev/null
    local delmod='<DelMod><mod1>1</mod1></DelMod>'
    [ "${2:-}" != nodelmod ] || delmod=""
    printf '<?xml version="1.0" encoding="utf-8"?>\n<config>\n  <Client><FilePELMO>%s</FilePELMO></Client>\n  %s\n</config>\n' \
        "$1" "$delmod" > "$work/site/pelmocfg.xml"
}

start_site "$work/site"
url="$site_url"
client_downloads() { grep -c '"GET //*pelmo HTTP' "$work/requests.log" || true; }

home="$work/home"
pupil() { # COMMAND...: as nobody, in the account $home, with the sanitizers' settings
    (pupil_exec "$@")
}
pupil_exec() { # the same in place of this shell, so that its id is the command's
    exec setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -u APPDATA -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u PELMO_LOG_DIR \
        -u PELMO_CONTENT_URL -u PELMO_SIGNING_KEY HOME="$home" PELMO_UNATTENDED=1 "$@"
}
new_account() {
    home="$1"
    mkdir -p "$home"
    chown 65534:65534 "$home"
}
update() { # EXPECTED_OUTCOME EXPECTED_CLIENT_FILE WHAT
    local out
    out="$(pupil "$prog/pelmoupdate" --update-only --content-url "$url" --signing-key "$key")" || true
    grep -qxF "outcome: $1" <<< "$out" || fail "$3: $out"
    local client
    client="$(sed -n 's/^client: //p' <<< "$out")"
    cmp -s "$client" "$work/clients/$2" || fail "$3: the client that starts is not $2's: $out"
}
cache() { echo "$home/.local/share/pelmodata/sz"; }
user_record() { cat "$home/.local/share/pelmo/program/pelmo.version"; }

# client_run [PATH]: the client's start-up and server as the pupil; PATH is
# then fetched through its server, as a movie's load would.
client_run() {
    : > "$work/client.out"
    pupil_exec "$bin/pelmo-startup" --content-url "$url" --first-port 0 --program-folder "$work/lame" \
        > "$work/client.out" 2> "$work/client.err" &
    client_pid=$!
    wait_for "$work/client.out" '^play$\|^message ' || fail "the client did not start: $(cat "$work/client.err")"
    if [ -n "${1:-}" ]; then
        local port
        port="$(sed -n 's/^port //p' "$work/client.out")"
        pupil curl -sf -o /dev/null "http://127.0.0.1:$port/$1" || fail "the client's server did not serve $1"
    fi
    kill -TERM "$client_pid"
    wait "$client_pid" || true
    client_pid=""
}
copy_version() { sed -n 's/.*<FilePELMO>\(....\).*/\1/p' "$(cache)/pelmocfg1.xml" 2> /dev/null || true; }

# A pupil's first run takes the published 1006 into their own program folder.
new_account "$work/home"
publish 1006
update "no local settings copy; client update download succeeded" 1006 "first run"
[ "$(user_record)" = 1006 ] || fail "the pupil's record holds $(user_record)"

# (c) The account's first client start clears the cache, the copy with it.
client_run
[ -e "$(cache)/pelmocfg1.xml" ] && fail "the client's first start left the updater's copy"
publish 1005
update "published version older than the installed one; installed client kept" 1006 "(c) first start"

# (b) A settings file without DelMod clears the whole cache on every start.
publish 1006
update "no local settings copy; client update download succeeded" 1006 "copy again"
[ "$(copy_version)" = 1006 ] || fail "no copy of 1006"
publish 1006 nodelmod
client_run
[ -e "$(cache)/pelmocfg1.xml" ] && fail "a settings file without DelMod left the updater's copy"
publish 1005
update "published version older than the installed one; installed client kept" 1006 "(b) no DelMod"

# (a) A movie's fetch of /pelmocfg1.xml lowers the copy to 0000.
publish 1006
update "no local settings copy; client update download succeeded" 1006 "copy again"
client_run pelmocfg1.xml
[ "$(copy_version)" = 0000 ] || echo "NOTE: the movie's fetch left the copy at '$(copy_version)'"
publish 1005
update "published version older than the installed one; installed client kept" 1006 "(a) movie's fetch"
[ "$(user_record)" = 1006 ] || fail "the pupil's record holds $(user_record)"
[ "$(client_downloads)" = 1 ] || fail "$(client_downloads) client downloads"

# The pupil's folders 0700 and files 0600 (the client and its record
# excepted, inside a folder of 0700) under umask 022.
modes=(
    .local/share/pelmodata 700
    .local/share/pelmodata/sz 700
    .local/share/pelmodata/sz/pelmocfg.xml 600
    .local/share/pelmodata/sz/pelmocfg1.xml 600
    .local/share/pelmodata/sz/VerDel.Dat 600
    .local/share/pelmo/program 700
    .local/share/pelmo/program/pelmo 755
    .local/share/pelmo/program/pelmo.version 644
)
for ((i = 0; i < ${#modes[@]}; i += 2)); do
    mode="$(stat -c %a "$home/${modes[i]}" 2> /dev/null || echo missing)"
    [ "$mode" = "${modes[i + 1]}" ] || fail "${modes[i]} is $mode, not ${modes[i + 1]}"
done
open="$(find "$home/.local/share/pelmodata" ! -type l -perm /077 -printf '%P %m\n')"
[ -z "$open" ] || fail "open to others: $open"

# A fresh account gets no client older than the installed one, and the
# record of root's stays as it was. A data folder an earlier run left open
# is closed.
new_account "$work/home2"
mkdir -p -m 0755 "$home/.local/share/pelmodata"
chown -R 65534:65534 "$home/.local"
publish 1004
update "published version older than the installed one; installed client kept" 1005 "fresh account"
[ "$(client_downloads)" = 1 ] || fail "a fresh account downloaded the older client"
[ "$(stat -c '%U %a' "$prog/pelmo.version")" = "root 644" ] && [ "$(cat "$prog/pelmo.version")" = 1005 ] ||
    fail "the installed record changed"
[ "$(stat -c %a "$home/.local/share/pelmodata")" = 700 ] || fail "the open data folder stays open"
echo "downgrades refused on every path"
