#!/usr/bin/env bash
# lame_enc.so exports exactly the seven entry points, all of them functions.
set -euo pipefail
library="$PELMO_BIN/lame_enc.so"
expected="T beCloseStream
T beDeinitStream
T beEncodeChunk
T beInitStream
T beVersion
T beWriteInfoTag
T beWriteVBRHeader"
actual="$(nm -D --defined-only "$library" | awk '{print $2, $3}' | sort)"
if [ "$actual" != "$expected" ]; then
    echo "lame_enc.so exports:"
    echo "$actual"
    exit 1
fi
