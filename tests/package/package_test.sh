#!/usr/bin/env bash
# The Debian package as a school's IT meets it: scripts/package builds it,
# apt-get installs it, /etc/pelmo/pelmo.conf names the demo site (bound over
# the conffile in a private mount namespace, so no other program on this
# machine sees it), and a pupil (nobody, with a fresh home) starts the menu
# entry: the updater puts the published (newer) client into the pupil's own
# program folder and starts it with the settings; later runs, one after the
# cache was cleared, download no client; an upgraded package with a newer
# client takes the pupil's copy's place; a settings typo shows a message box,
# and every kind of check that cannot complete starts the installed client
# and says why; an older release is refused, for a fresh account too (the
# package records its client's version); a published client that is the
# installed one is taken as it is. Then apt-get purge leaves nothing behind,
# in the pupil's home no link that leads nowhere.
# Usage: package_test.sh TEST_BUILD_DIR (for the demo site and its course)
set -euo pipefail

build="$1"
source_dir="${PELMO_SOURCE_DIR:?}"
bin="${PELMO_BIN:?}"
if [ "$(id -u)" != 0 ]; then
    echo "SKIP: installing a package needs root"
    exit 77
fi
if dpkg-query -W -f '${Status}' pelmo 2> /dev/null | grep -q installed; then
    echo "SKIP: pelmo is installed on this machine already; it is left alone"
    exit 77
fi

work="$(mktemp -d)"
chmod 0755 "$work"
site_pid=""
installed=0
cleanup() {
    [ -z "$site_pid" ] || kill "$site_pid" 2> /dev/null || true
    [ "$installed" = 0 ] || apt-get purge -y -q pelmo > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
apt() { DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"; }

"$source_dir/scripts/package" --no-setup > "$work/package.out" 2>&1 ||
    { cat "$work/package.out" >&2; exit 1; }
deb="$(ls "$source_dir"/build/package/pelmo_*.deb)"
grep -q '^[EW]: ' "$work/package.out" && fail "lintian reports errors or warnings"

apt install "$deb" > "$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
installed=1
dpkg-query -W -f '${Conffiles}' pelmo | grep -q '^ /etc/pelmo/pelmo.conf ' ||
    fail "/etc/pelmo/pelmo.conf is not a conffile"
dpkg -L pelmo > "$work/files"
for file in /usr/lib/pelmo/pelmo /usr/lib/pelmo/pelmoupdate /usr/lib/pelmo/lame_enc.so \
    /usr/bin/pelmo /usr/share/pelmo/player/index.html /usr/share/applications/org.pelmo.Pelmo.desktop; do
    grep -qxF "$file" "$work/files" || fail "the package does not hold $file"
done
for face in hei hei-bold hei-italic mono song song-simsun kai; do
    grep -qxF "/usr/share/pelmo/player/fonts/$face.swf" "$work/files" ||
        fail "the package does not hold the player's $face face"
done
dpkg-deb -c "$deb" > "$work/contents"
for page in pelmo pelmoupdate pelmo-sign; do
    grep -q " \./usr/share/man/man1/$page\.1\.gz$" "$work/contents" || fail "the package has no manual page $page"
done
readelf -S /usr/lib/pelmo/pelmo | grep -q '\.symtab' && fail "the client is not stripped"
grep -qx 'Exec=/usr/lib/pelmo/pelmo-start pelmoupdate' /usr/share/applications/org.pelmo.Pelmo.desktop ||
    fail "the menu entry does not start the updater"

# The content site publishes a newer client than the installed one (a
# trailing byte makes it another file that still runs; the settings file a
# version above the package's record).
packaged="$(cat /usr/lib/pelmo/pelmo.version)"
newer="$(printf '%04d' $((10#$packaged + 1)))"
cp -r "$build/demo/site" "$work/site"
sed -i "s|<FilePELMO>[^<]*<|<FilePELMO>$newer<|" "$work/site/pelmocfg.xml"
mkdir -p "$work/publish" "$work/uploads"
{ cat /usr/lib/pelmo/pelmo; printf '\n'; } > "$work/publish/pelmo"
chmod 0755 "$work/publish/pelmo"
coproc SITE { exec "$bin/pelmo-demo-site" --site "$work/site" --uploads "$work/uploads" \
    --key-file "$work/signing.key" --publish "$work/publish/pelmo" \
    --publish /usr/lib/pelmo/lame_enc.so --verbose 2> "$work/requests.log"; }
site_pid=$SITE_PID
read -r _ key <&"${SITE[0]}"
read -r _ port <&"${SITE[0]}"
url="http://127.0.0.1:$port/"

# The school's settings for every user, the pupil's own upload host.
printf 'PELMO_CONTENT_URL = %s\nPELMO_SIGNING_KEY = %s\n' "$url" "$key" > "$work/pelmo.conf"
home="$work/home"
mkdir -p "$home/.config/pelmo"
printf '# mine\nPELMO_UPLOAD_HOST = 127.0.0.1:%s\n' "$port" > "$home/.config/pelmo/pelmo.conf"
chown -R 65534:65534 "$home"
user_program="$home/.local/share/pelmo/program"

# PUPIL COMMAND...: the command as nobody, with the school's settings file
# ($conf when set), message boxes on standard error unless attended=1.
pupil() {
    unshare --mount --propagation private -- sh -c \
        'mount --bind "$0" /etc/pelmo/pelmo.conf && exec "$@"' "${conf:-$work/pelmo.conf}" \
        setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -i HOME="$home" PATH=/usr/bin:/bin PELMO_UNATTENDED="$([ "${attended:-0}" = 1 ] || echo 1)" \
        NO_AT_BRIDGE=1 ${DISPLAY:+DISPLAY="$DISPLAY"} "$@"
}
# The installed client, once nobody runs it; empty after 20 s.
installed_client_pid() {
    local pid
    for _ in $(seq 1 100); do
        for pid in $(pgrep -u 65534 || true); do
            [ "$(readlink "/proc/$pid/exe" 2> /dev/null)" = /usr/lib/pelmo/pelmo ] && { echo "$pid"; return; }
        done
        sleep 0.2
    done
}
client_downloads() { grep -c '"GET //*pelmo HTTP' "$work/requests.log" || true; }

# The menu entry under a private X server: splash, update, the pupil's client.
export PELMO_XVFB_SCREEN=1024x768x24
pupil_menu() {
    pupil /usr/lib/pelmo/pelmo-start pelmoupdate > "$work/menu.out" 2>&1 || true
    local client="" pid
    for _ in $(seq 1 100); do
        for pid in $(pgrep -u 65534 || true); do
            [ "$(readlink "/proc/$pid/exe" 2> /dev/null)" = "$user_program/pelmo" ] && client=$pid
        done
        [ -n "$client" ] && grep -q 'GET /pelmoboot.swf' "$work/requests.log" && break
        sleep 0.2
    done
    if [ -z "$client" ]; then
        fail "the menu entry started no client from $user_program: $(cat "$work/menu.out")"
        return
    fi
    tr '\0' '\n' < "/proc/$client/environ" > "$work/client.env"
    grep -qxF "PELMO_CONTENT_URL=$url" "$work/client.env" || fail "the client lacks the content site"
    grep -qxF "PELMO_UPLOAD_HOST=127.0.0.1:$port" "$work/client.env" || fail "the client lacks the upload host"
    [ "$(readlink "/proc/$client/cwd")" = "$home/.local/share/pelmodata/work" ] ||
        fail "the client runs in $(readlink "/proc/$client/cwd")"
    grep -q 'GET /pelmoboot.swf' "$work/requests.log" || fail "the client fetched no boot movie"
    kill "$client"
    for _ in $(seq 1 50); do [ -e "/proc/$client" ] || break; sleep 0.1; done
}
export -f pupil pupil_menu fail client_downloads installed_client_pid
export work home user_program url port
"$source_dir/tests/support/with-xvfb" bash -c pupil_menu 2>> "$work/fails" || true
[ -s "$work/fails" ] && { cat "$work/fails" >&2; failures=$((failures + 1)); }

[ -f "$user_program/pelmo" ] && cmp -s "$user_program/pelmo" "$work/publish/pelmo" ||
    fail "the published client is not in $user_program"
[ "$(readlink "$user_program/lame_enc.so")" = /usr/lib/pelmo/lame_enc.so ] ||
    fail "no link to the installed lame_enc.so"
[ "$(readlink "$user_program/player")" = /usr/share/pelmo/player ] || fail "no link to the player's files"
[ -L "$user_program/libpelmo_httpsocket.so.0" ] || fail "no link to the socket library"
[ "$(client_downloads)" = 1 ] || fail "$(client_downloads) client downloads on the first run"

# The package records its client's version, root's; the pupil's client has
# its own record beside it.
grep -qxF /usr/lib/pelmo/pelmo.version "$work/files" || fail "the package holds no version record"
[ "$(stat -c '%U %a' /usr/lib/pelmo/pelmo.version)" = "root 644" ] || fail "the version record is not root's"
[ "$(cat "$user_program/pelmo.version" 2> /dev/null)" = "$newer" ] || fail "the pupil's client has no record"
# An older release, validly signed, once the client's first start has
# cleared the cache and the updater's copy in it: refused for this pupil,
# and for a fresh account.
older="$(printf '%04d' $((10#$packaged - 1)))"
sed -i "s|<FilePELMO>[^<]*<|<FilePELMO>$older<|" "$work/site/pelmocfg.xml"
fresh="$work/fresh"
mkdir -p "$fresh"
chown 65534:65534 "$fresh"
for account in "$home" "$fresh"; do
    out="$(home="$account" pupil /usr/bin/pelmoupdate --update-only)" || fail "older release: $out"
    grep -qx 'outcome: published version older than the installed one; installed client kept' <<< "$out" ||
        fail "older release in $account: $out"
done
grep -qx 'client: /usr/lib/pelmo/pelmo' <<< "$out" || fail "the fresh account starts another client: $out"
[ "$(client_downloads)" = 1 ] || fail "an older client was downloaded"
sed -i "s|<FilePELMO>[^<]*<|<FilePELMO>$newer<|" "$work/site/pelmocfg.xml"

# Again (the client's first run cleared the cache, the updater's copy in it
# too), and after the cache was cleared once more.
out="$(pupil /usr/bin/pelmoupdate --update-only)" || fail "second run: $out"
grep -qxF "client: $user_program/pelmo" <<<"$out" || fail "second run starts another client: $out"
rm -rf "$home/.local/share/pelmodata/sz"
out="$(pupil /usr/bin/pelmoupdate --update-only)" || fail "run after clearing: $out"
grep -qxF "client: $user_program/pelmo" <<<"$out" || fail "run after clearing: $out"
[ "$(client_downloads)" = 1 ] || fail "$(client_downloads) client downloads after three runs"

# An upgraded package whose client is newer than the pupil's (its record a
# version above): at the next start the pupil's copy and its links go, and
# the installed client starts.
mkdir -p "$work/upgrade"
dpkg-deb -R "$deb" "$work/upgrade/tree"
printf '%04d\n' $((10#$newer + 1)) > "$work/upgrade/tree/usr/lib/pelmo/pelmo.version"
sed -i "s/^Version: \(.*\)/Version: \1.1/" "$work/upgrade/tree/DEBIAN/control"
(cd "$work/upgrade/tree" && find usr -type f -exec md5sum {} + > DEBIAN/md5sums)
dpkg-deb -b "$work/upgrade/tree" "$work/upgrade/pelmo_upgrade.deb" > /dev/null
[ -f "$user_program/pelmo" ] || fail "no pupil's client before the upgrade"
apt install "$work/upgrade/pelmo_upgrade.deb" > "$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "the upgrade"; }
out="$(pupil /usr/bin/pelmoupdate --update-only)" || fail "after the upgrade: $out"
grep -qx 'client: /usr/lib/pelmo/pelmo' <<<"$out" || fail "after the upgrade: $out"
[ ! -e "$user_program/pelmo" ] && [ -z "$(find "$user_program" -type l 2> /dev/null)" ] ||
    fail "the pupil's client or its links stay: $(ls -l "$user_program")"
[ "$(client_downloads)" = 1 ] || fail "a client was downloaded after the upgrade"

# Under a private X server: a typo in a settings file shows a message box;
# each kind of check that cannot complete names itself in pelmoupdate.log
# and the installed client starts.
printf 'PELMO_SIGNING_KEY = %s\n' "$key" > "$work/nosite.conf"
pupil_failures() {
    local user_conf="$home/.config/pelmo/pelmo.conf" status
    cp "$user_conf" "$work/user.conf"
    echo 'PELMO_UPLAOD_HOST = 127.0.0.1' >> "$user_conf"
    attended=1 pupil /usr/lib/pelmo/pelmo-start pelmoupdate > "$work/typo.out" 2>&1 &
    local menu=$! box=""
    for _ in $(seq 1 100); do
        box="$(xdotool search --onlyvisible --name '^pelmoupdate$' 2> /dev/null | head -n 1)" || true
        [ -n "$box" ] && break
        sleep 0.2
    done
    [ -n "$box" ] || fail "a settings typo showed no message box: $(cat "$work/typo.out")"
    [ -z "$box" ] || { xdotool windowfocus --sync "$box" > /dev/null 2>&1 || true; xdotool key Return; }
    status=0
    wait "$menu" || status=$?
    [ "$status" = 2 ] || fail "a settings typo: status $status"
    grep -qF "Settings problem, pelmoupdate did not start: $user_conf:3: unknown setting 'PELMO_UPLAOD_HOST'" \
        "$home/.local/state/pelmo/pelmoupdate.log" || fail "a settings typo is not in pelmoupdate.log"
    cp "$work/user.conf" "$user_conf"
    chown 65534:65534 "$user_conf"

    local kind setting system client
    for kind in network publishing configuration; do
        system="$work/pelmo.conf"
        cp "$work/user.conf" "$user_conf"
        case "$kind" in
            network) echo 'PELMO_CONTENT_URL = http://127.0.0.1:1/' >> "$user_conf" ;;
            publishing) echo "PELMO_CONTENT_URL = ${url}unpublished/" >> "$user_conf" ;;
            configuration) system="$work/nosite.conf" ;;
        esac
        rm -f "$home/.local/state/pelmo/pelmoupdate.log"
        conf="$system" pupil /usr/lib/pelmo/pelmo-start pelmoupdate > "$work/$kind.out" 2>&1 || true
        client="$(installed_client_pid)"
        [ -n "$client" ] || fail "$kind: the installed client did not start: $(cat "$work/$kind.out")"
        grep -qF "The update check could not complete ($kind problem): " "$home/.local/state/pelmo/pelmoupdate.log" &&
            grep -qF "; the installed client /usr/lib/pelmo/pelmo starts." "$home/.local/state/pelmo/pelmoupdate.log" ||
            fail "$kind: pelmoupdate.log: $(cat "$home/.local/state/pelmo/pelmoupdate.log" 2>&1)"
        [ -z "$client" ] || kill "$client"
        for _ in $(seq 1 50); do [ -n "$client" ] && [ -e "/proc/$client" ] || break; sleep 0.1; done
    done
    cp "$work/user.conf" "$user_conf"
    chown 65534:65534 "$user_conf"
}
export -f pupil_failures
export key
"$source_dir/tests/support/with-xvfb" bash -c pupil_failures 2>> "$work/fails" || true
[ -s "$work/fails" ] && { cat "$work/fails" >&2; failures=$((failures + 1)); }
: > "$work/fails"

# A new release that is the installed client: kept as it is, the pupil's goes.
cp /usr/lib/pelmo/pelmo "$work/publish/pelmo"
sed -i 's|<FilePELMO>[^<]*<|<FilePELMO>9999<|' "$work/site/pelmocfg.xml"
out="$(pupil /usr/bin/pelmoupdate --update-only)" || fail "installed release: $out"
grep -qx 'client: /usr/lib/pelmo/pelmo' <<<"$out" || fail "installed release: $out"
[ ! -e "$user_program/pelmo" ] || fail "the pupil's older client stays"
[ "$(client_downloads)" = 1 ] || fail "the installed client was downloaded"

# Both programs show where their settings came from.
for program in pelmo pelmoupdate; do
    out="$(pupil "/usr/bin/$program" --settings)" || fail "$program --settings"
    grep -A1 -xF '# /etc/pelmo/pelmo.conf:1 (PELMO_CONTENT_URL)' <<<"$out" | grep -qxF "PELMO_CONTENT_URL = $url" ||
        fail "$program --settings: $out"
    grep -qxF "# $home/.config/pelmo/pelmo.conf:2 (PELMO_UPLOAD_HOST)" <<<"$out" || fail "$program --settings: $out"
done
echo 'PELMO_UPLOAD_HOST 127.0.0.1' >> "$home/.config/pelmo/pelmo.conf"
status=0
out="$(pupil /usr/bin/pelmoupdate --update-only 2>&1)" || status=$?
[ "$status" = 2 ] && grep -qF "$home/.config/pelmo/pelmo.conf:3: expected KEY = value" <<<"$out" ||
    fail "a bad line: status $status, $out"

# Purged, nothing is left.
apt purge pelmo > "$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get purge"; }
installed=0
dpkg-query -W -f '${Status}' pelmo 2> /dev/null | grep -q installed && fail "pelmo is still installed"
while IFS= read -r file; do
    [ -d "$file" ] && [ ! -L "$file" ] && continue # shared folders such as /usr/bin
    [ -e "$file" ] || [ -L "$file" ] && fail "$file is left"
done < "$work/files"
for folder in /usr/lib/pelmo /usr/share/pelmo /etc/pelmo /usr/share/doc/pelmo; do
    [ ! -e "$folder" ] || fail "$folder is left"
done
broken="$(find "$home" -xtype l)"
[ -z "$broken" ] || fail "links that lead nowhere in the pupil's home: $broken"

[ "$failures" = 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "package: all checks passed"
