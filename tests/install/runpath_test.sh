#!/usr/bin/env bash
# The library search paths of every ELF program and library, in the build
# tree and installed: each RUNPATH or RPATH entry must begin with $ORIGIN.
# An empty entry searches the folder a program starts from (a library
# planted there would run inside it), a relative one the same, an absolute
# one the build machine. Usage: runpath_test.sh BUILD_DIR
set -euo pipefail

build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" || { cat "$work/install.log" >&2; exit 1; }

failures=0
checked=0
check_tree() {
    while IFS= read -r -d '' file; do
        [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
        checked=$((checked + 1))
        readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\1 \2/p' > "$work/paths"
        while read -r kind value; do
            IFS=: read -r -a entries <<< "$value:"
            for entry in "${entries[@]}"; do
                case "$entry" in
                    '$ORIGIN' | '$ORIGIN/'*) ;;
                    *) echo "FAIL: $file has the $kind entry '$entry' in [$value]" >&2
                       failures=$((failures + 1)) ;;
                esac
            done
        done < "$work/paths"
    done < <(find "$1" -type f \( -perm -u+x -o -name '*.so*' \) -not -path '*/CMakeFiles/*' -print0)
}
check_tree "$build"
check_tree "$work/prefix"
[ "$checked" -gt 10 ] || { echo "FAIL: only $checked ELF files found" >&2; exit 1; }
[ "$failures" = 0 ] || exit 1
echo "runpath: $checked ELF files, every entry through \$ORIGIN"
