#!/usr/bin/env bash
# Checks that CHttpSocket is exported with all its members and that the
# installed header and library are usable by a program outside the tree.
# Usage: check_exports.sh LIBRARY BUILD_DIR CXX
set -euo pipefail
library="$1" build="$2" cxx="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

check_symbols() {
    local file="$1" symbols
    symbols="$(nm -D --defined-only -C "$file")"
    local missing=0
    for member in \
        'CHttpSocket::CHttpSocket(pelmo::IMessageBox&)' \
        'CHttpSocket::CHttpSocket(pelmo::CHttpSocket const&)' \
        'CHttpSocket::operator=(pelmo::CHttpSocket const&)' \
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
        'vtable for pelmo::CHttpSocket' \
        'typeinfo for pelmo::CHttpSocket'; do
        if ! grep -qF -- "$member" <<<"$symbols"; then
            echo "not exported from $file: $member" >&2
            missing=1
        fi
    done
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

cat >"$work/consumer.cpp" <<'CPP'
#include <pelmo/CHttpSocket.h>
struct Quiet : pelmo::IMessageBox {
    void Show(const std::string&, const std::string&) override {}
};
int main() {
    Quiet quiet;
    pelmo::CHttpSocket http(quiet);
    long length = 0;
    return http.FormatRequestHeader("h", "/", length) ? 0 : 1;
}
CPP
"$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I "$work/prefix/include" "$work/consumer.cpp"
echo "CHttpSocket exports and installed header: ok"
