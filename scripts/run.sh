#!/usr/bin/env bash
# Builds db0unpack and runs it: in FOLDER when given one, else on a small
# sample archive generated into a scratch folder, then shows what it wrote.
# Usage: scripts/run.sh [FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/setup.sh
db0_install_missing "${DB0_PACKAGES[@]}"
db0_build release >/dev/null
bin=$root/build/release

if [ $# -ge 1 ]; then
    cd "$1"
    set +e
    "$bin/db0unpack"
    status=$?
    set -e
    echo "exit status: $status" >&2
    exit 0
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/db0unpack-sample-XXXXXX")
"$bin/db0-sample" "$scratch/gamedata.db0"
cd "$scratch"
echo "== db0unpack in $scratch"
set +e
"$bin/db0unpack"
status=$?
set -e
echo "== exit status: $status"
echo "== tree written:"
find gamedata | sort | while read -r p; do
    if [ -d "$p" ]; then echo "  $p/"; else echo "  $p ($(stat -c %s "$p") bytes)"; fi
done
