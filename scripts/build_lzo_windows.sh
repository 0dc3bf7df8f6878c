#!/usr/bin/env bash
# Builds liblzo2 for Windows (MinGW-w64, static) from Debian's source
# package, into build/lzo-windows/prefix: include/lzo/*.h, lib/liblzo2.a
# and lib/pkgconfig/lzo2.pc, which the `windows` preset finds through
# PKG_CONFIG_LIBDIR.
#
# The source comes from the same archive the machine's packages come from:
# every "deb" entry of /etc/apt/sources.list(.d) is written as a "deb-src"
# entry into a private apt folder, so the system's own configuration and
# package lists stay as they were. Runs once; a second run finds the
# library built and does nothing.
# Usage: scripts/build_lzo_windows.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/lzo-windows
prefix=$work/prefix
if [ -f "$prefix/lib/liblzo2.a" ] && [ -f "$prefix/include/lzo/lzo1x.h" ]; then
    echo "$prefix"
    exit 0
fi

source "$root/scripts/setup.sh"
db0_install_missing cmake ninja-build dpkg-dev g++-mingw-w64-x86-64-posix >&2

apt_dir=$work/apt
rm -rf "$apt_dir" "$work/src" "$work/build"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/src"

# deb822 stanzas: each "Types: deb ..." stanza again as "Types: deb-src";
# one-line entries: "deb ..." again as "deb-src ...".
sources=$apt_dir/sources.list.d/db0-deb-src.sources
: >"$sources"
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v RS= -v ORS='\n\n' '/(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ {
        sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$sources"
done
lists=$apt_dir/sources.list.d/db0-deb-src.list
: >"$lists"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$lists"
done

apt_private=(
    -o Dir::Etc::SourceList=/dev/null
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
    -o Dir::State::Lists="$apt_dir/lists"
    -o Dir::Cache="$apt_dir/cache"
    -o Dir::State::Status=/var/lib/dpkg/status
    -o Debug::NoLocking=1
)
echo "fetching the lzo2 source package" >&2
apt-get "${apt_private[@]}" update -qq >&2
(cd "$work/src" && apt-get "${apt_private[@]}" source -qq lzo2 >&2)
src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'lzo2-*' | head -n 1)
[ -n "$src" ] && [ -f "$src/CMakeLists.txt" ] || { echo "no lzo2 source with a CMakeLists.txt in $work/src" >&2; exit 1; }

echo "building lzo2 for Windows" >&2
cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_STATIC=ON -DENABLE_SHARED=OFF >&2
cmake --build "$work/build" --target lzo_static_lib >&2
# Only the library and its headers: lzo's test and example programs are
# not needed here.
install -d "$prefix/lib/pkgconfig" "$prefix/include/lzo"
install -m 644 "$work/build/liblzo2.a" "$prefix/lib/liblzo2.a"
install -m 644 "$src"/include/lzo/*.h "$prefix/include/lzo/"
version=$(sed -n 's/^#define LZO_VERSION_STRING[[:space:]]*"\(.*\)"/\1/p' "$src/include/lzo/lzoconf.h")
cat >"$prefix/lib/pkgconfig/lzo2.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: lzo2
Description: LZO - a real-time data compression library (built for Windows from Debian's source)
Version: $version
Libs: -L\${libdir} -llzo2
Cflags: -I\${includedir}
EOF
echo "$prefix"
