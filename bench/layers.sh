#!/usr/bin/env bash
# Mods as layers on the full tree (~50,000 files, ~2 GB) and on 200,000 tiny
# records, against cp, cmp and diff -r in the same run; not part of the test
# suite.
#
#   bench/layers.sh [--rounds N] [--work DIR] [--no-mount] [--mount-only]
#
# - db0 update with three layers totalling about 10 MB, in place and with
#   -o, into the stored and the LZO1X archive; the bytes it appends against
#   the bound "the layers' changed bytes + the directory + 1 MiB"; -o
#   against cp of the archive (and cp + sync: -o flushes before renaming);
# - db0 diff of two archives that differ in 10 records, against cmp of the
#   archive and an identical copy (cmp of the two archives stops at the
#   first byte that differs, the header's word); db0 diff of an archive
#   and its own unpacked tree, against diff -r of two copies of the tree;
# - db0 layers with three layers of 1,000 files each over 200,000 records;
# - db0 mount with the three layers (bench-mount, as bench/mount.sh runs
#   it, against the tree that db0 update -o and unpacking give), and the
#   plain mount of the same archive against its own tree, in turn; reads
#   of a 1 GiB file of a layer folder and a 16 MiB LZO1X record of a layer
#   archive over bench/mount.sh's large tree, against the plain mount's
#   reads of that tree.
#
# The archives and the tree come from bench/modding.sh's data
# ($DB0BENCH_DIR/modding, made here when missing) and bench/mount.sh's tiny
# tree; the layers are made from a fixed seed. Runs happen in --work
# (default $DB0BENCH_DIR/layers-work, on the disk: -o is measured on the
# file system cp writes to). Each step (the updates, the archives' diff,
# the trees' diff and db0 layers) runs its rounds interleaved after one
# warm-up round, and holds its 2 GB copies only while it runs. Tables go
# to stdout and to $DB0BENCH_DIR/results-layers.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

rounds=5
mount=1
only_mount=0
data=${DB0BENCH_DIR:-/tmp/db0bench}
work=$data/layers-work
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --no-mount) mount=0; shift ;;
        --mount-only) only_mount=1; shift ;;
        *) echo "usage: bench/layers.sh [--rounds N] [--work DIR] [--no-mount] [--mount-only]" >&2; exit 2 ;;
    esac
done

source scripts/setup.sh
db0_install_missing "${DB0_PACKAGES[@]}" libbenchmark-dev
db0_build_bench
bin=$root/build/release
db0=$bin/db0
bb=$bin/bench
source bench/modding_lib.sh
modding_data
tiny=$data/mount-tiny
if [ ! -f "$tiny/.complete" ]; then
    rm -rf "$tiny"
    mkdir -p "$tiny"
    "$bb/bench-tree" tiny "$tiny/src" >&2
    "$db0" pack "$tiny/src/gamedata" -o "$tiny/lzo.db0" >/dev/null
    touch "$tiny/.complete"
fi
rm -rf "$work"
mkdir -p "$work"
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
results=$data/results-layers.md
: >"$results"
say() { printf '%s\n' "$*" | tee -a "$results"; }

# make_layers ARCHIVE OUT PER_LAYER BYTES: three layer folders OUT/l1..l3
# over ARCHIVE: each replaces PER_LAYER of its files (every layer its own,
# but for a few that two share) with BYTES bytes each of random data and
# adds a tenth as many new ones; the third also removes a few by
# whiteouts. Prints the bytes the layers set.
make_layers() {
    "$db0" list --json "$1" | python3 -c '
import json, os, random, sys
out, per, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
names = sorted(r["name"].replace("\\", "/") for r in map(json.loads, sys.stdin)
               if r["type"] == "record" and r["storage"] != "skipped" and not r["name"].endswith("\\"))
rng = random.Random(18)
picked = rng.sample(names, 3 * per + 20)
total = 0
for l in range(3):
    own = picked[l * per:(l + 1) * per] + picked[3 * per:3 * per + 5]  # five paths in all three
    own += ["mods/l%d/new%04d.bin" % (l, k) for k in range(max(1, per // 10))]
    for path in own:
        p = os.path.join(out, "l%d" % (l + 1), path)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(rng.randbytes(size))
        total += size
    if l == 2:
        for path in picked[3 * per + 5:3 * per + 20]:
            d, n = os.path.split(path)
            p = os.path.join(out, "l3", d, ".wh." + n)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            open(p, "wb").close()
print(total)
' "$2" "$3" "$4"
}

# About 10 MB in all: 3 × (100 replaced + 10 added) files of 30,000 bytes.
set_bytes=$(make_layers "$tree/stored.db0" "$work/full" 100 30000)
layers=("$work/full/l1" "$work/full/l2" "$work/full/l3")
make_layers "$tiny/lzo.db0" "$work/tiny" 1000 100 >/dev/null
tiny_layers=("$work/tiny/l1" "$work/tiny/l2" "$work/tiny/l3")

# run NAME PREP COMMAND...: timed; diff and cmp end with 1 for "different".
run() {
    local name=$1 prep=$2
    shift 2
    timed "$name" "$prep" 1 "$@"
}

# in_rounds STEP: STEP once as a warm-up, then --rounds times, its runs
# interleaved. The steps take turns so that the copies each needs (2 GB
# apiece) are on the disk only while it runs: never more than two of them
# beside the tree and its archives.
in_rounds() {
    for round in $(seq 0 "$rounds"); do "$1"; done
}

fresh() { rm -f "$work/a.db0" "$work/out.db0" "$work/c.db0"; }
updates() {
    for kind in stored lzo; do
        run "update $kind" "fresh; cp $tree/$kind.db0 $work/a.db0" "$db0" update "$work/a.db0" "${layers[@]}"
        [ "$round" -gt 0 ] && echo $(($(stat -c %s "$work/a.db0") - $(stat -c %s "$tree/$kind.db0"))) >>"$work/appended $kind"
        run "update -o $kind" "fresh" "$db0" update "$tree/$kind.db0" "${layers[@]}" -o "$work/out.db0"
        run "cp $kind" "fresh" cp "$tree/$kind.db0" "$work/c.db0"
        run "cp + sync $kind" "fresh" sh -c "cp '$tree/$kind.db0' '$work/c.db0' && sync '$work/c.db0'"
    done
    fresh
}
[ "$only_mount" = 1 ] || in_rounds updates

# Two archives that differ in 10 records, and a copy of the first.
if [ "$only_mount" = 0 ]; then
mkdir -p "$work/ten"
make_layers "$tree/stored.db0" "$work/ten" 3 20000 >/dev/null
rm -rf "$work/ten/l2" "$work/ten/l3"
"$db0" update "$tree/stored.db0" "$work/ten/l1" -o "$work/ten.db0" >/dev/null 2>&1
cp "$tree/stored.db0" "$work/copy.db0"
archive_diffs() {
    run "diff ten" "" "$db0" diff "$tree/stored.db0" "$work/ten.db0" -q
    run "cmp copy" "" cmp "$tree/stored.db0" "$work/copy.db0"
    run "cmp ten" "" cmp "$tree/stored.db0" "$work/ten.db0"
}
in_rounds archive_diffs
rm -f "$work/copy.db0" "$work/ten.db0"

# The tree twice, for diff -r; and db0 layers.
cp -r "$tree/src/gamedata" "$work/tree2"
tree_diffs() {
    run "diff tree" "" "$db0" diff "$tree/lzo.db0" "$tree/src/gamedata" -q
    run "diff -r" "" diff -r "$tree/src/gamedata" "$work/tree2"
    run "layers" "" "$db0" layers "$tiny/lzo.db0" "${tiny_layers[@]}"
}
in_rounds tree_diffs
rm -rf "$work/tree2"
fi


say "## Layers, $(date -u '+%Y-%m-%d %H:%M UTC')"
say ""
say "- machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores usable, $(free -g | awk '/Mem:/ {print $2}') GiB RAM; load average $load_start at the start"
say "- work folder $work: $(df -PT "$work" | awk 'NR==2 {print $2}') ($(uname -r)); $rounds rounds after 1 warm-up, medians"
say "- archives: stored $(stat -c %s "$tree/stored.db0") bytes, LZO1X $(stat -c %s "$tree/lzo.db0") bytes, $("$db0" list --json "$tree/stored.db0" | grep -c '"type":"record"') records; tiny: $("$db0" list --json "$tiny/lzo.db0" | grep -c '"type":"record"') records"
say "- three layers over the full tree: $set_bytes bytes set (300 files replaced, 30 added, 15 removed, 5 paths set by all three)"
say ""
[ "$only_mount" = 1 ] || {
say "| command | median s | peak RSS MiB | against |"
say "|---|---:|---:|---|"
for kind in stored lzo; do
    dir_bytes=$("$db0" list --json "$tree/$kind.db0" | tail -1 | python3 -c 'import json,sys; print(json.load(sys.stdin)["directory_size"])')
    appended=$(median <"$work/appended $kind")
    bound=$((set_bytes + dir_bytes + 1048576))
    say "| db0 update, 3 layers, $kind | $(secs "update $kind") | $(rss_mib "update $kind") | $appended bytes appended, bound $bound |"
    u=$(secs "update -o $kind")
    say "| db0 update -o, 3 layers, $kind | $u | $(rss_mib "update -o $kind") | $(ratio "$u" "$(secs "cp $kind")") × cp; $(ratio "$u" "$(secs "cp + sync $kind")") × cp + sync |"
    say "| cp, $kind | $(secs "cp $kind") | $(rss_mib "cp $kind") | |"
    say "| cp + sync, $kind | $(secs "cp + sync $kind") | $(rss_mib "cp + sync $kind") | |"
done
d=$(secs "diff ten")
say "| db0 diff, 10 records differ | $d | $(rss_mib "diff ten") | $(ratio "$d" "$(secs "cmp copy")") × cmp of two copies ($(secs "cmp copy") s); cmp of the two: $(secs "cmp ten") s |"
d=$(secs "diff tree")
say "| db0 diff, LZO1X archive and its tree | $d | $(rss_mib "diff tree") | $(ratio "$d" "$(secs "diff -r")") × diff -r of two trees ($(secs "diff -r") s) |"
say "| db0 layers, 3 × 1,000 files over 200,000 records | $(secs layers) | $(rss_mib layers) | target 0.5 s |"
}

if [ "$mount" = 1 ]; then
    mnt=$data/mount-point
    mkdir -p "$mnt"
    for k in full tiny; do
        if [ $k = full ]; then a=$tree/lzo.db0; l=("${layers[@]}"); else a=$tiny/lzo.db0; l=("${tiny_layers[@]}"); fi
        "$db0" update "$a" "${l[@]}" -o "$work/stacked.db0" >/dev/null 2>&1
        rm -rf "$work/stacked"
        mkdir -p "$work/stacked"
        "$db0" unpack "$work/stacked.db0" -C "$work/stacked" >/dev/null
        rm -f "$work/stacked.db0"
        plain=$tree/src/gamedata
        if [ $k = tiny ]; then
            rm -rf "$work/plain"
            mkdir -p "$work/plain"
            "$db0" unpack "$a" -C "$work/plain" >/dev/null
            plain=$work/plain/gamedata
        fi
        args=()
        for x in "${l[@]}"; do args+=(--layer "$x"); done
        say ""
        say "### db0 mount --layer × 3, $k tree, against the stacked tree unpacked (load $(cut -d' ' -f1 /proc/loadavg))"
        say ""
        "$bb/bench-mount" tree "$db0" "$a" "$work/stacked/gamedata" "$mnt" "$rounds" "${args[@]}" | tee -a "$results"
        say ""
        say "### the plain mount, $k tree, against its tree unpacked, next (load $(cut -d' ' -f1 /proc/loadavg))"
        say ""
        "$bb/bench-mount" tree "$db0" "$a" "$plain" "$mnt" "$rounds" | tee -a "$results"
        rm -rf "$work/stacked" "$work/plain"
    done

    # Reads: the layers set both large files, one from a folder (another
    # 1 GiB of random bytes, read from the layer's file) and one from an
    # archive (another 16 MiB table, its LZO1X record expanded into the
    # cache); the third adds a file. The stacked tree is made of links to
    # the files the layers hold.
    large_data
    r=$work/reads
    rm -rf "$r"
    mkdir -p "$r/l1/big" "$r/l2src/big" "$r/l3" "$r/stacked/big"
    head -c $((1 << 30)) /dev/urandom >"$r/l1/big/stored.bin"
    seq 1 300000 | awk '{ printf "row %d; name=item_%d price=%d\n", $1, $1 % 733, $1 * 11 % 5000 }' >"$r/l2src/big/table.csv"
    truncate -s $((16 << 20)) "$r/l2src/big/table.csv"
    "$db0" pack "$r/l2src" -o "$r/l2.db0" >/dev/null
    echo extra >"$r/l3/extra.txt"
    ln "$r/l1/big/stored.bin" "$r/stacked/big/stored.bin"
    ln "$r/l2src/big/table.csv" "$r/stacked/big/table.csv"
    cat "$large/lzo.db0" "$large/src/gamedata/big/stored.bin" "$r/l1/big/stored.bin" "$r/l2.db0" >/dev/null
    say ""
    say "### reads through db0 mount --layer × 3: the 1 GiB file of a layer folder, the 16 MiB LZO1X record of a layer archive (load $(cut -d' ' -f1 /proc/loadavg))"
    say ""
    "$bb/bench-mount" large "$db0" "$large/lzo.db0" "$r/stacked" "$mnt" "$rounds" big/stored.bin big/table.csv \
        --layer "$r/l1" --layer "$r/l2.db0" --layer "$r/l3" | tee -a "$results"
    say ""
    say "### the plain mount's reads of the large tree, next (load $(cut -d' ' -f1 /proc/loadavg))"
    say ""
    "$bb/bench-mount" large "$db0" "$large/lzo.db0" "$large/src/gamedata" "$mnt" "$rounds" big/stored.bin big/table.csv |
        tee -a "$results"
    rm -rf "$r"
fi
say ""
say "- load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
