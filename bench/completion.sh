#!/usr/bin/env bash
# Times tab completion of record names on an archive of 200,000 records
# (target: at most 0.3 s from the tab to the candidates): `db0 complete`
# alone, and each shell through its installed script. Not part of the test
# suite.
#
#   bench/completion.sh [--records N] [--rounds N]
#
# Data lives in $DB0BENCH_DIR (default /tmp/db0bench). bash and fish are
# timed from their start to the candidates; zsh from the tab to the
# candidates, inside the shell (its start and compinit take about a second
# of their own, once per shell).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

records=200000
rounds=10
while [ $# -gt 0 ]; do
    case $1 in
        --records) records=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

source scripts/setup.sh
db0_build_bench
data=${DB0BENCH_DIR:-/tmp/db0bench}/completion
rm -rf "$data"
mkdir -p "$data/work"
cmake --install build/release --prefix "$data/prefix" >/dev/null
build/release/bench/bench-many-records "$records" "$data/work/big.db0"
cd "$data/work"

# Median wall time in seconds of `rounds` runs of the command.
median() {
    local times=() start end
    for ((i = 0; i < rounds; i++)); do
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        times+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] / 1e6 }'
}

db0=$data/prefix/bin/db0
shells=$root/tests/shells
echo "archive: $records records, $(stat -c %s big.db0) bytes; $rounds rounds, median wall time"
echo
echo "| what | top folders | a folder of 400 files |"
echo "|---|---:|---:|"
top="db0 unpack big.db0 "
deep="db0 unpack big.db0 levels/group0/set0/"
echo "| db0 complete | $(median "$db0" complete -- $top "") | $(median "$db0" complete -- $deep) |"
for shell in bash fish; do
    echo "| $shell | $(median bash "$shells/${shell}_complete.sh" "$data/prefix" "$top") |" \
        "$(median bash "$shells/${shell}_complete.sh" "$data/prefix" "$deep") |"
done
# The driver prints "completion took S s" on stderr.
zsh_median() {
    for ((i = 0; i < rounds; i++)); do
        zsh "$shells/zsh_complete.zsh" "$data/prefix" "$1" 2>&1 >/dev/null | sed -n 's/^completion took \(.*\) s$/\1/p'
    done | sort -g | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] }'
}
if command -v zsh >/dev/null; then
    echo "| zsh | $(zsh_median "$top") | $(zsh_median "$deep") |"
fi
