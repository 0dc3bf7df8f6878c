#!/usr/bin/env bash
# The modder's commands on the full tree (~50,000 files, ~2 GB), against cp
# of the same bytes in the same run; not part of the test suite.
#
#   bench/modding.sh [--rounds N] [--work DIR]
#
# - db0 update of one 1 MB file into the stored and the LZO1X archive, its
#   peak memory against the bound "directory + the largest new file + 32
#   MiB", and db0 update --dry-run (everything but coding and writing the
#   directory) to show where the time goes; bench-decoder times the coding
#   of a 50,000-record directory alone;
# - db0 compact of the updated archive against cp of it;
# - db0 pack --like of the unchanged tree against cp -r of the tree.
#
# compact and pack --like flush their result to the disk before renaming it
# into place (fdatasync) and cp does not, so each also runs against cp
# followed by sync of what it wrote. Rounds are interleaved (A B C A B C)
# after one warm-up round that fills the page cache. The tree and its two
# archives live in $DB0BENCH_DIR/modding (default /tmp/db0bench), the runs
# in --work (default $DB0BENCH_DIR/modding-work; /dev/shm keeps the disk
# out of it). Tables go to stdout and to $DB0BENCH_DIR/results-modding.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

rounds=5
data=${DB0BENCH_DIR:-/tmp/db0bench}
work=$data/modding-work
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        *) echo "usage: bench/modding.sh [--rounds N] [--work DIR]" >&2; exit 2 ;;
    esac
done

source scripts/setup.sh
db0_install_missing "${DB0_PACKAGES[@]}" libbenchmark-dev
db0_build_bench
bin=$root/build/release
db0=$bin/db0
source bench/modding_lib.sh
modding_data
rm -rf "$work"
mkdir -p "$work"
results=$data/results-modding.md
: >"$results"
say() { printf '%s\n' "$*" | tee -a "$results"; }

# The file to replace: a record of about 1 MB, and a new 1 MB in its place.
target=$("$db0" list --json "$tree/stored.db0" |
    python3 -c 'import json,sys
best=None
for line in sys.stdin:
    r=json.loads(line)
    if r["type"]=="record" and r["storage"]!="skipped" and not r["name"].endswith("\\"):
        d=abs(r["file_size"]-(1<<20))
        if best is None or d<best[0]: best=(d,r["name"])
print(best[1].replace("\\","/"))')
mkdir -p "$work/one/$(dirname "$target")"
head -c $((1 << 20)) /dev/urandom >"$work/one/$target"

# run NAME PREP COMMAND...: timed, nothing but status 0 allowed.
run() {
    local name=$1 prep=$2
    shift 2
    timed "$name" "$prep" 0 "$@"
}

fresh() { rm -rf "$work/out" "$work/a.db0"; mkdir -p "$work/out"; }
for round in $(seq 0 "$rounds"); do
    for kind in stored lzo; do
        run "update $kind" "fresh; cp $tree/$kind.db0 $work/a.db0" "$db0" update "$work/a.db0" "$work/one"
        run "update --dry-run $kind" "" "$db0" update "$tree/$kind.db0" "$work/one" --dry-run
    done
    # The stored archive after an update: its old directory and block dead.
    cp "$tree/stored.db0" "$work/updated.db0"
    "$db0" update "$work/updated.db0" "$work/one" >/dev/null
    run "compact" "fresh" "$db0" compact "$work/updated.db0" -o "$work/out/c.db0"
    run "cp" "fresh" cp "$work/updated.db0" "$work/out/c.db0"
    run "cp + sync" "fresh" sh -c "cp '$work/updated.db0' '$work/out/c.db0' && sync '$work/out/c.db0'"
    for kind in stored lzo; do
        run "pack --like $kind" "fresh" "$db0" pack --like "$tree/$kind.db0" "$tree/src/gamedata" -o "$work/out/like.db0"
    done
    run "cp -r" "fresh" cp -r "$tree/src/gamedata" "$work/out/tree"
    run "cp -r + sync" "fresh" sh -c "cp -r '$tree/src/gamedata' '$work/out/tree' && sync -f '$work/out/tree'"
done
rm -rf "$work/out" "$work/a.db0"


say "## Modding commands, $(date -u '+%Y-%m-%d %H:%M UTC')"
say ""
say "- machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores usable, $(free -g | awk '/Mem:/ {print $2}') GiB RAM"
say "- work folder $work: $(df -PT "$work" | awk 'NR==2 {print $2}') ($(uname -r)); $rounds rounds after 1 warm-up, medians"
records=$("$db0" list --json "$tree/stored.db0" | grep -c '"type":"record"')
say "- tree: $(find "$tree/src/gamedata" -type f | wc -l) files; archives: stored $(stat -c %s "$tree/stored.db0") bytes, LZO1X $(stat -c %s "$tree/lzo.db0") bytes, $records records each"
say "- the file replaced: $target, by 1 MiB of random bytes"
say ""
say "| command | median s | peak RSS MiB | against |"
say "|---|---:|---:|---|"
for kind in stored lzo; do
    dir_bytes=$("$db0" list --json "$tree/$kind.db0" | tail -1 | python3 -c 'import json,sys; print(json.load(sys.stdin)["directory_size"])')
    bound=$(awk -v d="$dir_bytes" 'BEGIN {printf "%.1f", (d + 1048576 + 33554432) / 1048576}')
    say "| db0 update, $kind archive | $(secs "update $kind") | $(rss_mib "update $kind") | memory bound $bound MiB |"
    say "| db0 update --dry-run, $kind | $(secs "update --dry-run $kind") | $(rss_mib "update --dry-run $kind") | |"
done
c=$(secs compact)
say "| db0 compact | $c | $(rss_mib compact) | cp: $(ratio "$(secs cp)" "$c") of its speed; cp + sync: $(ratio "$(secs "cp + sync")" "$c") |"
say "| cp | $(secs cp) | $(rss_mib cp) | |"
say "| cp + sync | $(secs "cp + sync") | $(rss_mib "cp + sync") | |"
for kind in stored lzo; do
    p=$(secs "pack --like $kind")
    say "| db0 pack --like, $kind | $p | $(rss_mib "pack --like $kind") | $(ratio "$p" "$(secs "cp -r")") × cp -r; $(ratio "$p" "$(secs "cp -r + sync")") × cp -r + sync |"
done
say "| cp -r | $(secs "cp -r") | $(rss_mib "cp -r") | |"
say "| cp -r + sync | $(secs "cp -r + sync") | $(rss_mib "cp -r + sync") | |"
say ""
say "Coding a new directory alone (bench-decoder, the archive's shape):"
say ""
"$bin/bench/bench-decoder" --benchmark_filter=Encode 2>/dev/null | grep '^BM_' | sed 's/^/    /' | tee -a "$results"
