#!/usr/bin/env bash
# Unpacks the same synthetic tree with db0unpack and with tar, side by side,
# and prints the tables. Not part of the test suite.
#
#   bench/run.sh [--size quick|full|assets] [--rounds N] [--cores "1 2 8 all"]
#                [--work DIR] [--no-tiny] [--no-disk] [--no-decoder] [--no-cold]
#
# Data lives in $DB0BENCH_DIR (default /tmp/db0bench), never in the repo:
# the trees, the five archives of each (db0 stored, db0 LZO1X, tar, tar
# through lzop, squashfs with LZO) and the run folders, which --work puts
# elsewhere (/dev/shm: tmpfs). Tables go to stdout and to
# $DB0BENCH_DIR/results-<size>.md. The full and assets sizes need about
# 14 GB of disk and take about an hour; the trees stay for the next run
# (delete $DB0BENCH_DIR to free the space).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

size=quick
rounds=5
cores="1 2 8 all"
tiny=1
disk=1
decoder=1
cold=1
work=
while [ $# -gt 0 ]; do
    case $1 in
        --size) size=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --cores) cores=$2; shift 2 ;;
        --no-tiny) tiny=0; shift ;;
        --no-disk) disk=0; shift ;;
        --no-decoder) decoder=0; shift ;;
        --no-cold) cold=0; shift ;;
        *) echo "usage: bench/run.sh [--size quick|full|assets] [--rounds N] [--cores LIST] [--work DIR] [--no-tiny] [--no-disk] [--no-decoder] [--no-cold]" >&2; exit 2 ;;
    esac
done
case $size in quick|full|assets) ;; *) echo "bench/run.sh: --size is quick, full or assets" >&2; exit 2 ;; esac

source scripts/setup.sh
db0_install_missing "${DB0_PACKAGES[@]}" libarchive-tools lzop squashfs-tools libbenchmark-dev
db0_build_bench
bin=$root/build/release
bb=$bin/bench

data=${DB0BENCH_DIR:-/tmp/db0bench}
mkdir -p "$data"
work=${work:-$data/work}
results=$data/results-$size.md
: >"$results"
say() { printf '%s\n' "$*" | tee -a "$results"; }

need_gb=2
[ "$size" != quick ] && need_gb=14
free_gb=$(df -Pk "$data" | awk 'NR==2 {print int($4 / 1048576)}')
if [ "$free_gb" -lt "$need_gb" ]; then
    echo "bench/run.sh: $data has ${free_gb} GB free, the $size run needs about ${need_gb} GB" >&2
    exit 1
fi

# tree NAME KIND [FILES]: generates the tree and its five archives unless
# present.
tree() {
    local name=$1 kind=$2 dir=$data/$1
    if [ ! -f "$dir/.complete" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        "$bb/bench-tree" "$kind" "$dir/src" ${3:-} >&2
        "$bin/db0" pack --store "$dir/src/gamedata" -o "$dir/stored.db0" >/dev/null
        "$bin/db0" pack "$dir/src/gamedata" -o "$dir/lzo.db0" >/dev/null
        tar --sort=name -cf "$dir/plain.tar" -C "$dir/src" gamedata
        lzop -c "$dir/plain.tar" >"$dir/plain.tar.lzo"
        touch "$dir/.complete"
    fi
    # (Trees made before squashfs was a peer lack only it.)
    [ -f "$dir/squash.img" ] ||
        mksquashfs "$dir/src/gamedata" "$dir/squash.img" -comp lzo -noappend -quiet -no-progress >/dev/null
}

bytes_of() { find "$data/$1/src/gamedata" -type f -printf '%s\n' | awk '{n += $1} END {print n}'; }
files_of() { find "$data/$1/src/gamedata" -type f | wc -l; }

# table NAME TITLE CPUS [runner options]: one interleaved run of every tool.
table() {
    local name=$1 title=$2 cpus=$3 dir=$data/$1
    shift 3
    local pin=()
    [ "$cpus" != all ] && pin=(--cpus "$cpus")
    "$bb/bench-runner" --work "$work" --rounds "$rounds" --warmup 1 "${pin[@]}" "$@" \
        --bytes "$(bytes_of "$name")" --records "$(files_of "$name")" --title "$title" --ref "tar -xf" --floor floor \
        "tar -xf|0||tar --no-same-owner -m -xf $dir/plain.tar" \
        "db0unpack stored|1|$dir/stored.db0|$bin/db0unpack" \
        "db0unpack lzo1x|1|$dir/lzo.db0|$bin/db0unpack" \
        "bsdtar -xf|0||bsdtar -xf $dir/plain.tar" \
        "tar lzop -xf|0||tar --no-same-owner -m --use-compress-program=lzop -xf $dir/plain.tar.lzo" \
        "unsquashfs|0||unsquashfs -q -n -no-xattrs -d gamedata $dir/squash.img" \
        "floor|0||$bb/bench-floor $dir/plain.tar" | tee -a "$results"
}

# The archives of tree NAME, for --evict: a cold run reads them from the disk.
evict_all() {
    local dir=$data/$1
    echo --evict "$dir/stored.db0" --evict "$dir/lzo.db0" --evict "$dir/plain.tar" --evict "$dir/plain.tar.lzo"
}

cpu_list() {
    case $1 in
        1) echo 0 ;;
        all) echo all ;;
        *) echo "0-$(($1 - 1))" ;;
    esac
}

mkdir -p "$work"
fs=$(df -PT "$work" | awk 'NR==2 {print $2}')
say "## Benchmark run $(date -u '+%Y-%m-%d %H:%M UTC')"
say ""
say "- machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores usable, $(free -g | awk '/Mem:/ {print $2}') GiB RAM"
say "- file system of the runs ($work): $fs ($(uname -r))"
say "- db0unpack and bench-floor use one thread per usable core"

tree "$size" "$size"
say "- $size tree: $(files_of "$size") files, $(bytes_of "$size") bytes; archives: stored $(stat -c %s "$data/$size/stored.db0"), LZO1X $(stat -c %s "$data/$size/lzo.db0"), tar $(stat -c %s "$data/$size/plain.tar"), tar.lzo $(stat -c %s "$data/$size/plain.tar.lzo"), squashfs $(stat -c %s "$data/$size/squash.img") bytes"
for c in $cores; do
    [ "$c" != all ] && [ "$c" -gt "$(nproc)" ] && continue
    table "$size" "$size tree, cores: $c" "$(cpu_list "$c")"
done

if [ "$cold" = 1 ]; then
    # The same with every archive's pages dropped before every run, as after
    # a reboot: the tools read their input from the disk while they write.
    for c in 1 all; do
        [ "$c" != all ] && [ "$c" -gt "$(nproc)" ] && continue
        # shellcheck disable=SC2046
        table "$size" "$size tree, cold archives, cores: $c" "$(cpu_list "$c")" $(evict_all "$size")
    done
fi

if [ "$tiny" = 1 ]; then
    tree tiny tiny
    say ""
    say "- tiny tree: $(files_of tiny) files, $(bytes_of tiny) bytes"
    for c in $cores; do
        [ "$c" != all ] && [ "$c" -gt "$(nproc)" ] && continue
        table tiny "tiny-files tree, cores: $c" "$(cpu_list "$c")"
    done
fi

if [ "$tiny" = 1 ]; then
    # The cost per record, from 1,000 to 200,000 records of 0..512 bytes.
    say ""
    say "### time per record (tiny files, db0unpack on the stored archive)"
    for n in 1000 10000 50000; do
        tree "tiny-$n" tiny "$n"
    done
    for c in 1 all; do
        for n in 1000 10000 50000; do
            dir=$data/tiny-$n
            pin=()
            [ "$c" != all ] && pin=(--cpus 0)
            "$bb/bench-runner" --work "$work" --rounds "$rounds" --warmup 1 "${pin[@]}" \
                --records "$n" --bytes "$(bytes_of "tiny-$n")" --title "$n tiny files, cores: $c" --ref "tar -xf" \
                "tar -xf|0||tar --no-same-owner -m -xf $dir/plain.tar" \
                "db0unpack stored|1|$dir/stored.db0|$bin/db0unpack" | tee -a "$results"
        done
    done
fi

# The memory bound for the LZO1X archive: the directory, each worker's
# window and input buffer (256 + 64 KiB), its buffers for records expanded
# whole (below 256 KiB: at most twice that) and its chunk for stored records
# where copy_file_range can't copy (1 MiB), and 32 MiB.
dir_bytes=$(find "$data/$size/src/gamedata" -type f -printf '%P\n' | awk '{n += length($0) + 17} END {print n + 17}')
say ""
say "- peak RSS bound for the $size LZO1X archive on $(nproc) workers: directory $dir_bytes + $(($(nproc) + 1)) × (320 KiB + 2 × 256 KiB + 1 MiB) + 32 MiB = $(((dir_bytes + ($(nproc) + 1) * 1856 * 1024) / 1048576 + 32)) MiB"

if [ "$disk" = 1 ]; then
    # The disk's own sequential rate, in the same run: as many bytes as the
    # tree, written and flushed.
    mb=$(($(bytes_of "$size") / 1048576))
    rate=$(dd if=/dev/zero of="$data/dd.bin" bs=1M count="$mb" conv=fdatasync 2>&1 | awk '/copied/ {print $(NF-1), $NF}')
    rm -f "$data/dd.bin"
    say ""
    say "- disk: dd bs=1M count=$mb conv=fdatasync: $rate"
    table "$size" "$size tree, all cores, sync timed (disk-bound)" all --final-sync
fi

if [ "$decoder" = 1 ]; then
    # The LZO1X blocks of the tree's archive, on one core.
    "$bb/bench-lzo1x" --rounds 41 "$data/$size/lzo.db0" | tee -a "$results"
fi

if [ "$decoder" = 1 ] && [ -x "$bb/bench-decoder" ]; then
    say ""
    say "### directory decoder, 200,000 records"
    say ""
    "$bb/bench-decoder" --benchmark_format=console 2>/dev/null | grep BM_ | tee -a "$results"
fi
echo "tables written to $results" >&2
