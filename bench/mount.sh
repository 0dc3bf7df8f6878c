#!/usr/bin/env bash
# db0 mount against the same tree extracted, in one interleaved run; prints
# the tables (also written to $DB0BENCH_DIR/results-mount.md). Not part of
# the test suite. Needs a machine where FUSE can mount (root, or fusermount3).
#
#   bench/mount.sh [--rounds N] [--no-full] [--no-trees]
#
# Trees (from bench-tree's fixed seed) and archives live in $DB0BENCH_DIR
# (default /tmp/db0bench), in mount-full (50,000 files, ~2 GB), mount-tiny
# (200,000 files of 0..512 bytes) and mount-large (one 1 GiB stored file and
# one 16 MiB LZO1X record); about 8 GB of disk with --no-full left out.
# Each has a squashfs image of its files too (LZO), which squashfuse_ll
# serves for the first reads and the reading of every file.
# The extracted tree compared with is the generator's own output, which is
# what db0 unpack writes from these archives (the mount tests check that).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

rounds=5
full=1
trees=1
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift 2 ;;
        --no-full) full=0; shift ;;
        --no-trees) trees=0; shift ;;
        *) echo "usage: bench/mount.sh [--rounds N] [--no-full] [--no-trees]" >&2; exit 2 ;;
    esac
done

source scripts/setup.sh
db0_install_missing "${DB0_PACKAGES[@]}" squashfs-tools squashfuse
db0_build_bench
bin=$root/build/release
bb=$bin/bench

data=${DB0BENCH_DIR:-/tmp/db0bench}
mkdir -p "$data"
source bench/modding_lib.sh
results=$data/results-mount.md
: >"$results"
say() { printf '%s\n' "$*" | tee -a "$results"; }

mnt=$data/mount-point
mkdir -p "$mnt"

# tree NAME KIND: the tree and its LZO1X archive, unless there.
tree() {
    local dir=$data/mount-$1
    if [ ! -f "$dir/.complete" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        "$bb/bench-tree" "$2" "$dir/src" >&2
        "$bin/db0" pack "$dir/src/gamedata" -o "$dir/lzo.db0" >/dev/null
        touch "$dir/.complete"
    fi
    squash "$dir"
}

# squash DIR: the squashfs image of DIR/src/gamedata, unless there.
squash() {
    [ -f "$1/squash.img" ] ||
        mksquashfs "$1/src/gamedata" "$1/squash.img" -comp lzo -noappend -quiet -no-progress >/dev/null
}

entries_of() { find "$1" -mindepth 1 | wc -l; }

say "## db0 mount, $(date -u '+%Y-%m-%d %H:%M UTC')"
say ""
say "- machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
say "- kernel $(uname -r); libfuse $(pkg-config --modversion fuse3); $rounds rounds after one warm-up, interleaved"
say "- the extracted tree and the archive are read once before, so both are in the page cache"

kinds="tiny"
[ "$full" = 1 ] && kinds="full tiny"
[ "$trees" = 1 ] || kinds=""
# What a mount takes with (next to) nothing in it, to tell what a tree costs.
"$bin/db0-sample" "$data/mount-sample.db0" >/dev/null
baseline_kb=$("$bb/bench-mount" rss "$bin/db0" "$data/mount-sample.db0" "$mnt")
for k in $kinds; do
    tree "$k" "$k"
    dir=$data/mount-$k
    cat "$dir/lzo.db0" >/dev/null
    find "$dir/src/gamedata" -type f -exec cat {} + >/dev/null
    entries=$(entries_of "$dir/src/gamedata")
    directory=$("$bin/db0" list --json "$dir/lzo.db0" | tail -1 | sed -n 's/.*"directory_size":\([0-9]*\).*/\1/p')
    say ""
    say "### $k tree: $entries entries, archive $(stat -c %s "$dir/lzo.db0") bytes, directory $directory bytes"
    say ""
    "$bb/bench-mount" tree "$bin/db0" "$dir/lzo.db0" "$dir/src/gamedata" "$mnt" "$rounds" | tee -a "$results"
    kb=$("$bb/bench-mount" rss "$bin/db0" "$dir/lzo.db0" "$mnt")
    say "- peak RSS with every entry stat'ed: $((kb / 1024)) MiB, $((baseline_kb / 1024)) MiB of it a mount of the sample; the rest is the directory ($((directory / 1048576)) MiB) and $(((kb - baseline_kb) * 1024 / entries - directory / entries)) bytes per entry"
    say ""
    say "Every file read once, on a fresh mount, against squashfuse_ll of the same files:"
    say ""
    "$bb/bench-mount" readall "$bin/db0" "$dir/lzo.db0" "$mnt" "$rounds" "$dir/squash.img" | tee -a "$results"
done

large_data
dir=$large
squash "$dir"
cat "$dir/lzo.db0" "$dir/src/gamedata/big/stored.bin" >/dev/null
say ""
say "### one 1 GiB stored file, one 16 MiB LZO1X record ($(stat -c %s "$dir/lzo.db0") bytes)"
say ""
"$bb/bench-mount" large "$bin/db0" "$dir/lzo.db0" "$dir/src/gamedata" "$mnt" "$rounds" big/stored.bin big/table.csv \
    --squashfs "$dir/squash.img" | tee -a "$results"
say ""
say "- load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
