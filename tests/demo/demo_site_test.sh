#!/usr/bin/env bash
# pelmo-demo-site judged by curl, openssl and the client's own upload tool:
# static files, both upload paths, signatures that verify with the demo key.
set -euo pipefail

site_tool="${PELMO_SOURCE_DIR:?}/tools/pelmo-demo-site/pelmo-demo-site"
bin="${PELMO_BIN:?}"
work="$(mktemp -d)"
site_pid=""
cleanup() {
    [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for f in "$work"/out "$work"/err; do [ -f "$f" ] && sed 's/^/  | /' "$f" >&2; done
    exit 1
}
wait_for() {
    for _ in $(seq 300); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    return 1
}

mkdir -p "$work/site/mod1" "$work/programs"
printf '<config><DelMod><mod1>1</mod1></DelMod></config>' > "$work/site/pelmocfg.xml"
head -c 200000 /dev/urandom > "$work/site/mod1/lesson.swf"
head -c 300000 /dev/urandom > "$work/programs/pelmo"
head -c 100000 /dev/urandom > "$work/programs/lame_enc.so"

start_site() {
    "$site_tool" --site "$work/site" --uploads "$work/uploads" --key-file "$work/state/demo.key" \
        --publish "$work/programs/pelmo" --publish "$work/programs/lame_enc.so" \
        > "$work/out" 2> "$work/err" &
    site_pid=$!
    wait_for "$work/out" '^port [0-9]*$' || fail "no port line"
    key="$(sed -n 's/^key //p' "$work/out")"
    base="http://127.0.0.1:$(sed -n 's/^port //p' "$work/out")"
}
stop_site() {
    kill -TERM "$site_pid"
    local status=0
    wait "$site_pid" || status=$?
    site_pid=""
    [ "$status" = 0 ] || fail "exit status $status after SIGTERM"
}

mkdir -p "$work/state"
start_site
[ "$(stat -c %a "$work/state/demo.key")" = 600 ] || fail "the key file is readable by others"
first_key="$key"

# Static course files; a missing one is 404.
curl -sf -o "$work/got.swf" "$base/mod1/lesson.swf" || fail "module file"
cmp -s "$work/got.swf" "$work/site/mod1/lesson.swf" || fail "module file differs"
# The updater's addresses begin with two slashes (base URL + "/pelmocfg.xml").
for target in /pelmocfg.xml //pelmocfg.xml; do
    [ "$(curl -sf --path-as-is "$base$target")" = "$(cat "$work/site/pelmocfg.xml")" ] || fail "settings file at $target"
done
[ "$(curl -s -o /dev/null -w '%{http_code}' "$base/mod1/missing.swf")" = 404 ] || fail "missing file not 404"

# Published programs: 64 raw signature bytes that openssl verifies with the
# printed key; a changed byte does not verify.
{ printf '\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00'; echo "$key" | base64 -d; } > "$work/key.der"
[ "$(wc -c < "$work/key.der")" = 44 ] || fail "the printed key is not 32 bytes of base64"
for name in pelmo lame_enc.so; do
    curl -sf -o "$work/$name" "$base/$name" || fail "$name not published"
    curl -sf -o "$work/$name.sig" "$base/$name.sig" || fail "$name.sig not published"
    cmp -s "$work/$name" "$work/programs/$name" || fail "$name differs"
    curl -sf --path-as-is -o "$work/$name.twice" "$base//$name.sig" || fail "//$name.sig not published"
    cmp -s "$work/$name.twice" "$work/$name.sig" || fail "//$name.sig differs"
    [ "$(wc -c < "$work/$name.sig")" = 64 ] || fail "$name.sig is not 64 bytes"
    openssl pkeyutl -verify -pubin -inkey "$work/key.der" -keyform DER -rawin \
        -in "$work/$name" -sigfile "$work/$name.sig" > /dev/null || fail "$name.sig does not verify"
done
printf 'x' | dd of="$work/pelmo" bs=1 seek=1000 conv=notrunc status=none
if openssl pkeyutl -verify -pubin -inkey "$work/key.der" -keyform DER -rawin \
    -in "$work/pelmo" -sigfile "$work/pelmo.sig" > /dev/null 2>&1; then
    fail "a changed program verifies"
fi

# Uploads with curl on both paths, hostile identifiers, no file part.
head -c 50000 /dev/urandom > "$work/test.mp3"
upload() { curl -sf -F "uid=$2" -F "tid=$3" ${4:+-F "txtfile=@$4"} -F Submit=hello "$base$1"; }
[ "$(upload /Upfile.ashx 学生7 t8 "$work/test.mp3")" = OK ] || fail "upload not answered OK"
wait_for "$work/out" "^upload /Upfile.ashx uid='学生7' tid='t8' bytes=50000 file=$work/uploads/0001_学生7_t8.mp3$" ||
    fail "no line for the upload"
cmp -s "$work/test.mp3" "$work/uploads/0001_学生7_t8.mp3" || fail "stored upload differs"
grep -qx 'uid=学生7' "$work/uploads/0001_学生7_t8.txt" || fail "uid not stored"
upload /Upfile_en.ashx ../../x 'a/b' "$work/test.mp3" > /dev/null || fail "English upload"
wait_for "$work/out" "^upload /Upfile_en.ashx uid='../../x' tid='a/b' bytes=50000 file=$work/uploads/0002_______x_a_b.mp3$" ||
    fail "no line for the English upload"
[ "$(find "$work" -name '*.mp3' -newer "$work/test.mp3" | grep -v "^$work/uploads/" | wc -l)" = 0 ] ||
    fail "an upload was stored outside the uploads folder"
upload /Upfile.ashx u t > /dev/null || fail "upload without a file"
wait_for "$work/out" "^upload /Upfile.ashx uid='u' tid='t' bytes=0 file=-$" || fail "no line without a file"
[ "$(curl -s -o /dev/null -w '%{http_code}' -F uid=1 "$base/Other.ashx")" = 404 ] || fail "other POST path"
# A value holding a line feed stays on its own line of the record; the
# uploads are for the site's user alone.
curl -sf -F "uid=$(printf 'a\nbytes=9\\')" -F tid=t -F "txtfile=@$work/test.mp3" -F Submit=x \
    "$base/Upfile.ashx" > /dev/null || fail "upload with a line feed"
wait_for "$work/out" "^upload /Upfile.ashx uid='a\\\\nbytes=9\\\\\\\\' " || fail "no line for the line feed upload"
record="$(ls "$work"/uploads/*_a_bytes_9_*.txt)"
[ "$(grep -c '' "$record")" = 4 ] && grep -qx 'uid=a\\nbytes=9\\\\' "$record" ||
    fail "the record's values are not escaped: $(cat "$record")"
[ "$(stat -c %a "$work/uploads")" = 700 ] || fail "uploads folder mode $(stat -c %a "$work/uploads")"
[ -z "$(find "$work/uploads" -type f ! -perm 0600)" ] || fail "an upload is open to others"

# The client's own upload, as the client sends it.
(cd "$work" && "$bin/pelmo-upload" --upload-host "${base#http://}" --uid 42 --tid 7 --en 1 > upload.out) ||
    fail "pelmo-upload against the demo site"
wait_for "$work/out" "^upload /Upfile_en.ashx uid='42' tid='7' " || fail "no line for the client's upload"
stored="$(sed -n "s/^upload .* uid='42' .* file=//p" "$work/out")"
# The CRLF that the client's trailer adds is framing, not recording.
cmp -s "$work/test.mp3" "$stored" || fail "the client's upload differs"
(cd "$work/uploads" && "$bin/pelmo-upload" --upload-host "${base#http://}" --uid 43 --tid 8 > /dev/null) ||
    fail "pelmo-upload without a recording"
wait_for "$work/out" "^upload /Upfile.ashx uid='43' tid='8' bytes=0 file=-$" ||
    fail "the client's upload without a recording"

# The updater's path: a copy of pelmoupdate in a program folder of its own
# fetches the published client, verified with the demo key.
if [ -x "$bin/pelmoupdate" ]; then
    mkdir -p "$work/installed"
    cp "$bin/pelmoupdate" "$work/installed/"
    APPDATA="$work/appdata" "$work/installed/pelmoupdate" --check --content-url "$base/" \
        --signing-key "$key" > "$work/check.out" 2>&1 || fail "pelmoupdate --check: $(cat "$work/check.out")"
    grep -q '^outcome: no local settings copy; client update download succeeded$' "$work/check.out" ||
        fail "pelmoupdate --check: $(cat "$work/check.out")"
    cmp -s "$work/installed/pelmo" "$work/programs/pelmo" || fail "the updater did not install the published client"
    wrong="$(head -c 32 /dev/urandom | base64)"
    APPDATA="$work/appdata2" "$work/installed/pelmoupdate" --check --content-url "$base/" \
        --signing-key "$wrong" > "$work/check.out" 2>&1 && fail "a client signed by another key was accepted"
fi
stop_site

# The key is made once and kept.
start_site
[ "$key" = "$first_key" ] || fail "a second start made a new key"
stop_site

# Usage errors and failures.
status=0; "$site_tool" --site "$work/nowhere" --uploads "$work/u" 2> "$work/err" || status=$?
[ "$status" = 2 ] && grep -q "is not a folder" "$work/err" || fail "a missing site folder"
status=0; "$site_tool" --site "$work/site" --uploads "$work/u" --port 70000 2> "$work/err" || status=$?
[ "$status" = 2 ] && grep -q "invalid value '70000' for --port" "$work/err" || fail "a bad port"
status=0; "$site_tool" --site "$work/site" --uploads "$work/test.mp3" 2> "$work/err" || status=$?
[ "$status" = 1 ] && grep -q "cannot use --uploads" "$work/err" || fail "an unusable uploads folder"
echo "demo site: all cases passed"
