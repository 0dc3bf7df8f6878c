#!/usr/bin/env bash
# libdb0 from Python against the tools (bench/library_bench.py has the
# targets): every record read, extraction, and opening 200,000 records.
# Not part of the test suite.
#
#   bench/library.sh [--size quick|full] [--rounds N]
#
# Data lives in $DB0BENCH_DIR (default /tmp/db0bench): the tree of
# bench/run.sh (its LZO1X archive; the full one is the 2 GB benchmark
# archive), an archive of 200,000 records, and the extraction folders.
# Results go to stdout and $DB0BENCH_DIR/results-library.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

size=full
rounds=5
while [ $# -gt 0 ]; do
    case $1 in
        --size) size=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        *) echo "usage: bench/library.sh [--size quick|full] [--rounds N]" >&2; exit 2 ;;
    esac
done

source scripts/setup.sh
db0_install_missing "${DB0_PACKAGES[@]}"
db0_build_bench
bin=$root/build/release
data=${DB0BENCH_DIR:-/tmp/db0bench}
dir=$data/$size
mkdir -p "$data/library"
if [ ! -f "$dir/.complete" ] && [ ! -f "$dir/lzo.db0" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    "$bin/bench/bench-tree" "$size" "$dir/src" >&2
    "$bin/db0" pack "$dir/src/gamedata" -o "$dir/lzo.db0" >/dev/null
fi
many=$data/library/many.db0
[ -f "$many" ] || "$bin/bench/bench-many-records" 200000 "$many" >/dev/null

{
    echo "## libdb0 from Python, $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo ""
    echo "- machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores usable"
    PYTHONPATH=$bin/python /usr/bin/python3 bench/library_bench.py "$bin/db0" "$dir/lzo.db0" "$many" \
        "$data/library" "$rounds"
} | tee "$data/results-library.md"
