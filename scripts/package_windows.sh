#!/usr/bin/env bash
# Builds the Windows zip, build/windows/package/db0-VERSION-windows-x86_64.zip:
# db0unpack.exe and db0.exe (MinGW-w64, static), the licence and a README
# for Windows users. Installs the cross compiler where it is missing.
# Usage: scripts/package_windows.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/setup.sh
db0_install_missing cmake ninja-build pkg-config dpkg-dev libgtest-dev libcli11-dev g++-mingw-w64-x86-64-posix
bash scripts/build_lzo_windows.sh >/dev/null
db0_build windows
rm -f build/windows/package/db0-*-windows-x86_64.zip
cpack --preset windows >/dev/null
ls "$root"/build/windows/package/db0-*-windows-x86_64.zip
