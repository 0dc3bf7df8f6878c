#!/usr/bin/env bash
# Builds db0unpack.exe and db0.exe for Windows (MinGW-w64, static) and runs
# their tests under wine: the unit tests, the extractor's end-to-end table
# and the Windows-only names, each one a program of the Windows build.
# Usage: scripts/test_windows.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/setup.sh
db0_install_missing cmake ninja-build pkg-config dpkg-dev libgtest-dev libcli11-dev \
    g++-mingw-w64-x86-64-posix wine64

bash scripts/build_lzo_windows.sh >/dev/null
db0_build windows

# wine's first start sets up its prefix and leaves helper processes that
# hold on to the standard streams they were given; started here, with its
# server kept running, they hold nothing of ctest's and each test finds the
# prefix ready. Non-ASCII names need a UTF-8 locale.
export WINEPREFIX=$root/build/windows/wineprefix WINEDEBUG=-all LANG=C.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" wineboot -i </dev/null >/dev/null 2>&1
db0_test windows

