#!/usr/bin/env bash
# Checks that CHttpSocket is exported, in the global namespace, with all its
# members, and that a program written against the published table compiles,
# links and runs against the installed header and library.
# Usage: check_exports.sh LIBRARY BUILD_DIR CXX [CXXFLAGS]
set -euo pipefail
library="$1" build="$2" cxx="$3" flags="${4:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

check_symbols() {
    local file="$1" symbols
    symbols="$(nm -D --defined-only -C "$file")"
    local missing=0
    for member in \
        'CHttpSocket::CHttpSocket()' \
        'CHttpSocket::CHttpSocket(pelmo::IMessageBox&)' \
        'CHttpSocket::CHttpSocket(CHttpSocket const&)' \
        'CHttpSocket::operator=(CHttpSocket const&)' \
        'CHttpSocket::SetDefaultMessageBox(pelmo::IMessageBox*)' \
        'CHttpSocket::~CHttpSocket()' \
        'CHttpSocket::Socket()' \
        'CHttpSocket::Connect(char const*, int)' \
        'CHttpSocket::FormatRequestHeader(char const*, char const*, long&, char const*, char const*, long, long, int)' \
        'CHttpSocket::SendRequest(char const*, long)' \
        'CHttpSocket::Receive(char*, long)' \
        'CHttpSocket::CloseSocket()' \
        'CHttpSocket::GetRequestHeader(char*, int) const' \
        'CHttpSocket::SetTimeout(int, int)' \
        'CHttpSocket::GetResponseHeader(int&)' \
        'CHttpSocket::GetResponseLine(char*, int)' \
        'CHttpSocket::GetField(char const*, char*, int)' \
        'CHttpSocket::GetServerState()' \
        'vtable for CHttpSocket' \
        'typeinfo for CHttpSocket'; do
        if ! grep -qxF -- "$member" <<<"$(sed 's/^[0-9a-f]* [A-Za-z] //' <<<"$symbols")"; then
            echo "not exported from $file: $member" >&2
            missing=1
        fi
    done
    if grep -q 'pelmo::CHttpSocket' <<<"$symbols"; then
        echo "CHttpSocket is not in the global namespace in $file" >&2
        missing=1
    fi
    return "$missing"
}

check_symbols "$library"

cmake --install "$build" --component httpsocket --prefix "$work/prefix" >/dev/null
header="$work/prefix/include/pelmo/CHttpSocket.h"
test -f "$header" || { echo "header not installed" >&2; exit 1; }
test -f "$work/prefix/include/pelmo/common/messagebox/MessageBox.h" || { echo "MessageBox.h not installed" >&2; exit 1; }
installed="$(find "$work/prefix" -name 'libpelmo_httpsocket.so*' -type f | head -n 1)"
test -n "$installed" || { echo "library not installed" >&2; exit 1; }
check_symbols "$installed"

# Written against the published table only: the class in the global
# namespace, the constructor without arguments, every member public.
cat >"$work/consumer.cpp" <<'CPP'
#include <pelmo/CHttpSocket.h>
#include <cstring>
int main() {
    CHttpSocket http;
    long length = 0;
    const char* header = http.FormatRequestHeader((char*)"h", (char*)"/a", length, nullptr,
                                                  nullptr, 100, 199, 0);
    if (!header || !std::strstr(header, "Range: bytes=100-199\r\n"))
        return 1;
    CHttpSocket copy(http);
    copy = http;
    char buffer[64];
    if (copy.GetRequestHeader(buffer, sizeof buffer) != 64)
        return 1;
    // Nothing listens on port 1: the failure is reported and returned.
    if (!http.Socket() || http.Connect((char*)"127.0.0.1", 1) != 0)
        return 1;
    return http.GetServerState() == -1 ? 0 : 1;
}
CPP
libdir="$(dirname "$installed")"
# shellcheck disable=SC2086
"$cxx" -std=c++20 -Wall -Wextra -Werror $flags -I "$work/prefix/include" "$work/consumer.cpp" \
    -L "$libdir" -lpelmo_httpsocket -Wl,-rpath,"$libdir" -o "$work/consumer"
# Unattended or not, with no box of its own a failure is one line on stderr.
PELMO_UNATTENDED= "$work/consumer" 2>"$work/stderr"
grep -qx 'message: 错误: connect()函数执行失败!' "$work/stderr" || {
    echo "connect failure not reported as one line:" >&2; cat "$work/stderr" >&2; exit 1; }
echo "CHttpSocket exports and installed header: ok"
