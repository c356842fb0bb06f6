#!/usr/bin/env bash
# Publishing a course so that pupils get the change: pelmo-publish onto a
# content site (Python's HTTP server), a pupil's start-up (pelmo-startup) and
# the pupil's local server fetching the lesson files; then one module's
# lesson changes, is published again, and the next start-up gives the pupil
# the new lesson and keeps the other module's cached files.
set -euo pipefail

bin="${PELMO_BIN:?}"
source "${PELMO_SOURCE_DIR:?}/tests/support/static-site.sh"
work="$(mktemp -d)"
cleanup() {
    [ -n "${pupil_pid:-}" ] && kill "$pupil_pid" 2>/dev/null || true
    [ -n "${site_pid:-}" ] && kill "$site_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"

mkdir -p course/mod1 course/mod2 site
echo boot > course/pelmoboot.swf
echo "lesson one" > course/mod1/lesson.swf
echo "lesson two" > course/mod2/lesson.swf
echo "<words/>" > course/mod2/words.xml
cat > site/pelmocfg.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<config>
  <Client><FilePELMO>1.0</FilePELMO></Client>
  <!-- 课程的模块 -->
  <DelMod>
    <mod1>3</mod1>
  </DelMod>
</config>
XML

publish() { "$bin/pelmo-publish" --course course --site site > publish.out 2> publish.err; }
# The first publication: every file is new, so no version is raised; mod2,
# which no DelMod entry names, is not cached stale by anyone yet.
publish || fail "first publication: $(cat publish.err)"
cmp -s course/mod1/lesson.swf site/mod1/lesson.swf || fail "mod1/lesson.swf was not copied"
grep -q '<mod1>3</mod1>' site/pelmocfg.xml || fail "a new file raised mod1: $(cat site/pelmocfg.xml)"

static_site_start site || fail "the content site did not start"
site_pid="$static_site_pid"
port="$static_site_port"

# A pupil's start: the start-up clears what changed, then the lesson files
# are fetched through the pupil's local server into the cache.
start_pupil() {
    APPDATA="$work/pupil" "$bin/pelmo-startup" --first-port 0 --program-folder "$work" \
        --content-url "http://127.0.0.1:$port/" > pupil.out 2>&1 &
    pupil_pid=$!
    local local_port=""
    for _ in $(seq 100); do
        local_port="$(sed -n 's/^port \([0-9]*\)$/\1/p' pupil.out | head -n 1)"
        [ -n "$local_port" ] && break
        sleep 0.05
    done
    [ -n "$local_port" ] || fail "the pupil's start-up did not serve: $(cat pupil.out)"
    for file in mod1/lesson.swf mod2/lesson.swf; do
        curl -sf "http://127.0.0.1:$local_port/$file" > "got-${file//\//-}" || fail "$file not served"
    done
    kill "$pupil_pid"
    wait "$pupil_pid" 2>/dev/null || true
    pupil_pid=""
}
start_pupil
grep -qx "lesson one" got-mod1-lesson.swf || fail "the pupil got '$(cat got-mod1-lesson.swf)'"
cache="$work/pupil/pelmodata/sz"
[ -f "$cache/mod2/lesson.swf" ] || fail "mod2/lesson.swf was not cached"
touch -d '2001-01-01' "$cache/mod2/lesson.swf"

# mod1's lesson changes; mod2's files keep their content but not their dates.
echo "lesson one, corrected" > course/mod1/lesson.swf
touch course/mod2/lesson.swf
publish || fail "second publication: $(cat publish.err)"
grep -qx "module mod1: version 3 -> 4: pupils fetch mod1/ again (mod1/lesson.swf changed)" \
    publish.out || fail "the publication did not say what pupils fetch: $(cat publish.out)"
grep -q "mod2" publish.out && fail "mod2 was published though its content is the same: $(cat publish.out)"
grep -q '<mod1>4</mod1>' site/pelmocfg.xml || fail "mod1 was not raised: $(cat site/pelmocfg.xml)"
grep -q '<!-- 课程的模块 -->' site/pelmocfg.xml || fail "the rest of pelmocfg.xml changed"

start_pupil
grep -qx "lesson one, corrected" got-mod1-lesson.swf ||
    fail "the pupil still has '$(cat got-mod1-lesson.swf)' after the publication"
# The unchanged module's cache was kept: the old file, with its old date.
[ "$(stat -c %Y "$cache/mod2/lesson.swf")" = "$(date -d 2001-01-01 +%s)" ] ||
    fail "mod2's cached lesson was fetched again"

# Refused, and nothing written: a kept file changed outside every module, a
# module folder whose name cannot be a DelMod entry.
before="$(cat site/pelmocfg.xml)"
for case in top.swf "2nd/lesson.swf"; do
    mkdir -p "site/$(dirname "$case")" "course/$(dirname "$case")"
    echo old > "site/$case"
    echo new > "course/$case"
    status=0
    publish || status=$?
    [ "$status" = 1 ] || fail "$case: exit $status, not 1"
    grep -q "^pelmo-publish: $case: " publish.err || fail "$case: $(cat publish.err)"
    grep -qx old "site/$case" || fail "$case was copied though the course was refused"
    [ "$(cat site/pelmocfg.xml)" = "$before" ] || fail "$case: pelmocfg.xml changed"
    rm "course/$case"
done
# pelmocfg.xml as sites have it: in GBK, with an empty, a missing or a
# commented-out DelMod; each time mod1/a.swf changed. The edited file, in its
# own encoding, must hold what is expected; "refused" means exit 1 and the
# file untouched.
settings_case() {
    local encoding="$1" before="$2" after="$3"
    rm -rf case && mkdir -p case/site/mod1 case/course/mod1
    echo old > case/site/mod1/a.swf
    echo new > case/course/mod1/a.swf
    printf '%s\n' "$before" | iconv -f UTF-8 -t "$encoding" > case/site/pelmocfg.xml
    status=0
    "$bin/pelmo-publish" --course case/course --site case/site > case/out 2> case/err || status=$?
    got="$(iconv -f "$encoding" -t UTF-8 case/site/pelmocfg.xml)"
    if [ "$after" = refused ]; then
        [ "$status" = 1 ] && [ "$got" = "$before" ] || fail "$before: not refused (exit $status): $got"
    else
        [ "$status" = 0 ] && [ "$got" = "$after" ] ||
            fail "$before: exit $status, $(cat case/err), became: $got"
    fi
}
settings_case GBK '<?xml version="1.0" encoding="GBK"?><config><!-- 课程 --><DelMod><mod1>7</mod1><课>2</课></DelMod></config>' \
    '<?xml version="1.0" encoding="GBK"?><config><!-- 课程 --><DelMod><mod1>8</mod1><课>2</课></DelMod></config>'
settings_case UTF-8 '<?xml version="1.0"?><config><DelMod/></config>' \
    '<?xml version="1.0"?><config><DelMod><mod1>1</mod1></DelMod></config>'
settings_case UTF-8 '<?xml version="1.0"?><config><Client/></config>' \
    '<?xml version="1.0"?><config><Client/><DelMod><mod1>1</mod1></DelMod></config>'
settings_case UTF-8 '<?xml version="1.0"?><config><DelMod><mod1 x="1">v09</mod1></DelMod></config>' \
    '<?xml version="1.0"?><config><DelMod><mod1 x="1">v10</mod1></DelMod></config>'
settings_case UTF-8 '<?xml version="1.0"?><config><!-- <DelMod><mod1>1</mod1></DelMod> --><DelMod><mod1>2</mod1></DelMod></config>' refused
settings_case UTF-8 '<config><DelMod><mod1>1</mod1></DelMod>' refused
echo "publishing: the pupil got the changed module and kept the other"
