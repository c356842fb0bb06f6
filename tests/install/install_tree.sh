#!/usr/bin/env bash
# cmake --install into a fresh prefix: the layout, the launchers, the desktop
# files and the metainfo (validated by the freedesktop tools), and the
# programs starting from the install tree with the build and source trees
# hidden. Usage: install_tree.sh BUILD_DIR PROGRAM...
set -euo pipefail

build="$1"
shift
programs=("$@")
source_dir="${PELMO_SOURCE_DIR:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

prefix="$work/prefix with space"
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log" >&2; exit 1; }
programdir="$prefix/lib/pelmo"
[ -d "$programdir" ] || { echo "FAIL: no program folder $programdir" >&2; exit 1; }

# The program folder: what the updater may replace, writable by its owner.
for file in lame_enc.so libpelmo_httpsocket.so.0 pelmo-start "${programs[@]}"; do
    [ -f "$programdir/$file" ] || fail "$file is not in the program folder"
done
[ -w "$programdir" ] || fail "the program folder is not writable"

# Launchers: links on the PATH into the program folder.
for program in "${programs[@]}"; do
    launcher="$prefix/bin/$program"
    [ -L "$launcher" ] || { fail "no launcher $launcher"; continue; }
    [ "$(readlink -f "$launcher")" = "$(readlink -f "$programdir/$program")" ] ||
        fail "$launcher does not lead to the program folder"
    case "$(readlink "$launcher")" in /*) fail "$launcher is an absolute link" ;; esac
    runpath="$(readelf -d "$programdir/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
    [ "$runpath" = '$ORIGIN' ] || fail "$program has the run path '$runpath'"
done

# The player's files: present and read-only.
player="$prefix/share/pelmo/player"
if [ -d "$player" ]; then
    [ -f "$player/index.html" ] || fail "the player page is not installed"
    writable="$(find "$player" -type f -perm /222 | head -n 3)"
    [ -z "$writable" ] || fail "writable player files: $writable"
    # The program finds them through a relative link in its folder.
    [ -L "$programdir/player" ] && [ "$(readlink -f "$programdir/player")" = "$(readlink -f "$player")" ] ||
        fail "the program folder's link 'player' does not lead to $player"
    case "$(readlink "$programdir/player")" in /*) fail "the player link is absolute" ;; esac
fi

# Desktop entries and metainfo.
applications="$prefix/share/applications"
for entry in org.pelmo.Pelmo.desktop org.pelmo.Pelmo.Client.desktop; do
    file="$applications/$entry"
    [ -f "$file" ] || { fail "no $entry"; continue; }
    desktop-file-validate "$file" || fail "desktop-file-validate rejects $entry"
done
# The prefix holds a space: Exec quotes the path, TryExec names it plainly.
start="$programdir/pelmo-start"
grep -qxF "Exec=\"$start\" pelmoupdate" "$applications/org.pelmo.Pelmo.desktop" ||
    fail "the main entry does not start the updater"
grep -qxF "TryExec=$programdir/pelmoupdate" "$applications/org.pelmo.Pelmo.desktop" ||
    fail "the main entry does not try the updater"
grep -qxF "Exec=\"$start\" pelmo" "$applications/org.pelmo.Pelmo.Client.desktop" ||
    fail "the client entry does not start the client"
# pelmo-start runs the program in the user's working folder, and nothing else.
if [ "${#programs[@]}" -gt 0 ]; then
    out="$(APPDATA="$work/appdata" "$start" pelmoupdate --version)" || fail "pelmo-start pelmoupdate failed"
    case "$out" in "pelmoupdate (pelmo) "*) ;; *) fail "pelmo-start pelmoupdate printed '$out'" ;; esac
    [ -d "$work/appdata/pelmodata/work" ] || fail "pelmo-start made no working folder"
    [ "$("$start" --version)" = "pelmo-start $("$programdir/pelmo" --version | cut -d' ' -f2-)" ] ||
        fail "pelmo-start --version"
fi
"$start" -h | head -n 1 | grep -q '^Usage: pelmo-start pelmo|pelmoupdate' || fail "pelmo-start -h"
status=0
"$start" sh -c true 2> /dev/null || status=$?
[ "$status" = 2 ] || fail "pelmo-start ran another program (status $status)"
metainfo="$prefix/share/metainfo/org.pelmo.Pelmo.metainfo.xml"
appstreamcli validate --no-net "$metainfo" > "$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log" >&2; fail "appstreamcli rejects the metainfo"; }
icon="$(sed -n 's/^Icon=//p' "$applications/org.pelmo.Pelmo.desktop")"
if [ "${#programs[@]}" -gt 0 ]; then
    for size in 16 32 48 64 128 256; do
        [ -f "$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png" ] || fail "no ${size}px icon $icon"
    done
fi

# A manual page for each program on the PATH that groff reads without a
# warning and that names every option the program's --help lists.
for program in "${programs[@]}"; do
    page="$prefix/share/man/man1/$program.1"
    [ -f "$page" ] || { fail "no manual page $program.1"; continue; }
    warnings="$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1)"
    [ -z "$warnings" ] || fail "groff warns about $program.1: $warnings"
    for option in $("$programdir/$program" --help | grep -o -- '^ *\(-h, \)\?--[a-z-]*' | grep -o -- '--[a-z-]*'); do
        grep -qF -- "${option//-/\\-}" "$page" || fail "$program.1 does not describe $option"
    done
done

# A plain prefix gets a plain Exec line; one that a desktop entry cannot
# express is refused.
cmake --install "$build" --prefix "$work/plain" > /dev/null
grep -qxF "Exec=$work/plain/lib/pelmo/pelmo-start pelmoupdate" "$work/plain/share/applications/org.pelmo.Pelmo.desktop" ||
    fail "a plain prefix is quoted"
if cmake --install "$build" --prefix "$work/a\$b" > /dev/null 2>&1; then
    fail "a prefix with '\$' was accepted for the desktop entries"
fi

# The programs start from the install tree alone: the build and source
# trees are hidden under empty folders in a private mount namespace.
# Sanitizer suppression files move out of the source tree with the programs.
for name in LSAN_OPTIONS TSAN_OPTIONS; do
    value="${!name:-}"
    file="$(sed -n 's/.*suppressions=\([^:]*\).*/\1/p' <<<"$value")"
    if [ -n "$file" ] && [ -f "$file" ]; then
        cp "$file" "$work/$name.supp"
        export "$name=${value//$file/$work/$name.supp}"
    fi
done
if [ "${#programs[@]}" -gt 0 ]; then
    hide="mount -t tmpfs none '$(readlink -f "$build")' && mount -t tmpfs none '$(readlink -f "$source_dir")'"
    for program in "${programs[@]}"; do
        run="$prefix/bin/$program --version"
        if unshare --mount --propagation private true 2>/dev/null; then
            out="$(unshare --mount --propagation private sh -c "$hide && exec \"\$0\" --version" \
                "$prefix/bin/$program" 2>&1)" || fail "$run failed without the build tree: $out"
        else
            out="$("$prefix/bin/$program" --version 2>&1)" || fail "$run failed: $out"
        fi
        case "$out" in "$program (pelmo) "*) ;; *) fail "$run printed '$out'" ;; esac
    done
fi

# The uninstall target removes what the install wrote, links and desktop
# entries included, and pelmo's own folders with them.
cmake --install "$build" --prefix "$work/gone" > /dev/null
cmake --build "$build" --target uninstall > "$work/uninstall.log" 2>&1 ||
    { cat "$work/uninstall.log" >&2; fail "the uninstall target failed"; }
left="$(find "$work/gone" ! -type d | head -n 5)"
[ -z "$left" ] || fail "uninstall left $left"
left="$(find "$work/gone" -type d -name pelmo | head -n 5)"
[ -z "$left" ] || fail "uninstall left the folders $left"

[ "$failures" = 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "install tree: all checks passed (${programs[*]:-no programs yet})"
