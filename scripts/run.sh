#!/usr/bin/env bash
# Builds db0unpack and runs it: in FOLDER when given one, else on a small
# sample archive generated into a scratch folder, then shows what it wrote
# and removes the scratch folder.
# Usage: scripts/run.sh [FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/setup.sh
db0_install_missing "${DB0_PACKAGES[@]}"

# Only what runs here is built; the build's own words are kept aside and
# shown when it fails.
log=$(mktemp "${TMPDIR:-/tmp}/db0-build-XXXXXX.log")
trap 'rm -f "$log"' EXIT
targets=(db0unpack)
[ $# -ge 1 ] || targets+=(db0-sample)
if ! { cmake --preset release && cmake --build --preset release --target "${targets[@]}"; } >"$log" 2>&1; then
    echo "== the build failed:" >&2
    grep -E -A4 'error|Error|FAILED' "$log" >&2 || cat "$log" >&2
    echo "== (the whole of it: cmake --build --preset release)" >&2
    exit 1
fi
bin=$root/build/release

# db0unpack's exit status says whether the archive could be opened, not
# whether every file was written: the lines on stderr say that.
say_status() {
    case $1 in
    1) echo "== exit status 1: the run ended as it always does (problems, if any, are the db0unpack: lines above)" ;;
    0) echo "== exit status 0: the archive could not be opened, nothing was written" ;;
    *) echo "== exit status $1: db0unpack did not end normally" ;;
    esac
}

if [ $# -ge 1 ]; then
    cd "$1"
    echo "== db0unpack in $PWD"
    set +e
    "$bin/db0unpack"
    status=$?
    set -e
    say_status "$status" >&2
    exit 0
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/db0unpack-sample-XXXXXX")
trap 'rm -f "$log"; rm -rf "$scratch"' EXIT
"$bin/db0-sample" "$scratch/gamedata.db0"
cd "$scratch"
echo "== db0unpack on the sample archive, in $scratch (removed afterwards)"
set +e
"$bin/db0unpack"
status=$?
set -e
say_status "$status"
echo "== tree written:"
find gamedata | sort | while read -r p; do
    if [ -d "$p" ]; then echo "  $p/"; else echo "  $p ($(stat -c %s "$p") bytes)"; fi
done
