#!/usr/bin/env bash
# db0 pack at --level best and fast on trees of large and small files: wall
# time and CPU use, (user + sys) / wall / cores; not part of the test suite.
#
#   bench/pack_cpu.sh [--rounds N] [--max-load L] [--wait S] [--trees "middling mixed large"]
#                     [--db0 PATH]
#
# Trees (bench-tree, kept in $DB0BENCH_DIR/pack-cpu, default /tmp/db0bench):
# - middling: 2,000 files of 0.1 to 1.4 MiB, ~1.6 GB, half text-like, half
#   random (the shape whose large files, started first, once filled the
#   memory budget with blocks the writer could not take yet);
# - mixed: middling, plus 2,000 files of 100 B to 16 MiB (log-normal) and
#   20,000 of up to 512 bytes;
# - large: 40 files of 4 to 32 MiB, where the memory budget, not the order,
#   bounds how many files are compressed at once.
# Before each run the script waits (at most --wait seconds, default 900)
# for the 1-minute load average to fall below --max-load (default 2), as
# other work on a shared machine takes cores from the run; the load before
# and after each run is in the table. Every round must give the same
# archive. bench-pack-pipeline then tells, per tree and level, the share of
# the workers' time spent waiting for a file they could take up: the part
# of a shortfall that is the schedule's and not the machine's. --db0 runs
# another build's db0 (an older one, to compare). Tables go to stdout and
# to $DB0BENCH_DIR/results-pack-cpu.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

rounds=3
max_load=2
wait_s=900
trees="middling mixed large"
db0=
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift 2 ;;
        --max-load) max_load=$2; shift 2 ;;
        --wait) wait_s=$2; shift 2 ;;
        --trees) trees=$2; shift 2 ;;
        --db0) db0=$2; shift 2 ;;
        *) echo "usage: bench/pack_cpu.sh [--rounds N] [--max-load L] [--wait S] [--trees \"...\"] [--db0 PATH]" >&2
           exit 2 ;;
    esac
done

source scripts/setup.sh
db0_install_missing "${DB0_PACKAGES[@]}"
db0_build_bench
bin=$root/build/release
db0=${db0:-$bin/db0}
data=${DB0BENCH_DIR:-/tmp/db0bench}
base=$data/pack-cpu
cores=$(nproc)

make_tree() {
    local name=$1 dir=$base/$1
    [ -f "$dir/.complete" ] && return
    rm -rf "$dir"
    mkdir -p "$dir/src"
    case $name in
        middling) "$bin/bench/bench-tree" middling "$dir/src" >&2 ;;
        mixed)
            "$bin/bench/bench-tree" middling "$dir/src/a" >&2
            "$bin/bench/bench-tree" quick "$dir/src/b" >&2
            "$bin/bench/bench-tree" tiny "$dir/src/c" 20000 >&2 ;;
        large) "$bin/bench/bench-tree" large "$dir/src" >&2 ;;
        *) echo "bench/pack_cpu.sh: no tree $name" >&2; exit 2 ;;
    esac
    touch "$dir/.complete"
}

load1() { cut -d' ' -f1 /proc/loadavg; }
quiet_enough() { awk -v l="$(load1)" -v m="$max_load" 'BEGIN {exit !(l < m)}'; }
wait_for_quiet() {
    local waited=0
    until quiet_enough || [ "$waited" -ge "$wait_s" ]; do
        sleep 10
        waited=$((waited + 10))
    done
}

results=$data/results-pack-cpu.md
mkdir -p "$data"
: >"$results"
say() { printf '%s\n' "$*" | tee -a "$results"; }

say "## db0 pack: CPU use, $(date -u '+%Y-%m-%d %H:%M UTC')"
say ""
say "- machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $cores cores usable, $(free -g | awk '/Mem:/ {print $2}') GiB RAM; $db0"
say "- CPU use = (user + sys) / wall / $cores; load = 1-minute load average before → after the run (the run's own threads count in the second)"
say ""
say "| tree | files | MB | level | round | wall s | user + sys s | CPU use | load | archive MB |"
say "|---|---:|---:|---|---:|---:|---:|---:|---|---:|"
for tree in $trees; do
    make_tree "$tree"
    src=$base/$tree/src
    files=$(find "$src" -type f | wc -l)
    mb=$(du -sb "$src" | awk '{printf "%.0f", $1 / 1e6}')
    for level in best fast; do
        out=$base/$tree/$level.db0
        first=
        for round in $(seq 1 "$rounds"); do
            rm -f "$out"
            sync
            wait_for_quiet
            before=$(load1)
            /usr/bin/time -f '%e %U %S' -o "$base/time" "$db0" pack "$src" -o "$out" --level "$level" >/dev/null
            after=$(load1)
            read -r wall user sys <"$base/time"
            use=$(awk -v w="$wall" -v u="$user" -v s="$sys" -v c="$cores" 'BEGIN {printf "%.0f%%", 100 * (u + s) / w / c}')
            cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.1f", u + s}')
            size=$(stat -c %s "$out" | awk '{printf "%.0f", $1 / 1e6}')
            if [ -z "$first" ]; then
                first=$base/$tree/$level.first.db0
                mv "$out" "$first"
            elif ! cmp -s "$out" "$first"; then
                echo "bench/pack_cpu.sh: $tree, $level: round $round gave another archive" >&2
                exit 1
            fi
            say "| $tree | $files | $mb | $level | $round | $wall | $cpu | $use | $before → $after | $size |"
        done
        rm -f "$out" "$first"
    done
done

say ""
say "Where the workers' time went (bench-pack-pipeline: the compression alone, its files taken by a writer that drops them):"
say ""
say "| tree | level | wall s | CPU use | workers waiting | writer waiting s | peak memory MiB | load |"
say "|---|---|---:|---:|---:|---:|---:|---|"
for tree in $trees; do
    for level in best fast; do
        wait_for_quiet
        before=$(load1)
        line=$("$bin/bench/bench-pack-pipeline" "$base/$tree/src" "$level")
        after=$(load1)
        field() { printf '%s\n' "$line" | tr ' ' '\n' | sed -n "s/^$1=//p"; }
        say "| $tree | $level | $(field wall_s) | $(awk -v u="$(field cpu_use)" 'BEGIN {printf "%.0f%%", 100 * u}') | $(awk -v u="$(field workers_waited_share)" 'BEGIN {printf "%.1f%%", 100 * u}') | $(field writer_waited_s) | $(field peak_memory_mib) | $before → $after |"
    done
done
