#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for SECONDS each (default
# 30) on a copy of its checked-in corpus. Exits non-zero on any finding; the
# input that caused it is left in build/fuzz/findings/<target>/. Without
# clang++ or libFuzzer it says so and exits 0.
#
# Usage: fuzz/run_all.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ not found; fuzzing skipped"
    exit 0
fi
probe_dir="$(mktemp -d)"
trap 'rm -rf "$probe_dir"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    >"$probe_dir/probe.cpp"
if ! clang++ -fsanitize=fuzzer "$probe_dir/probe.cpp" -o "$probe_dir/probe" >/dev/null 2>&1; then
    echo "fuzz: clang++ has no libFuzzer; fuzzing skipped"
    exit 0
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# Sizes an archive claims may ask for allocations of up to 4 GiB that are
# never touched; what counts is the resident size (-rss_limit_mb).
common=(-max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=4200 -timeout=25
        -print_final_stats=1 -close_fd_mask=3)
declare -A extra=([decoder]="-max_len=65536" [walk]="" [extraction]="" [inspection]="" [round_trip]="-max_len=65536" [names]="-max_len=4096" [lzo1x]="-max_len=65536" [compact]="" [mount]="")

# The extraction target makes and removes a folder tree per input: memory
# is much faster than a disk for that.
if [[ -d /dev/shm && -w /dev/shm ]]; then
    export TMPDIR=/dev/shm
fi

targets=(decoder walk extraction inspection round_trip names lzo1x compact)
# The mount's target is built where the mount is (Linux).
[[ -x build/fuzz/fuzz/fuzz_mount ]] && targets+=(mount)

# One libFuzzer process keeps one core busy: run as many at once as there
# are cores, so the stage takes SECONDS per round of them, not per target.
fuzz_one() {
    local target=$1
    local work="build/fuzz/corpus-work/$target"
    local findings="build/fuzz/findings/$target"
    rm -rf "$work"
    mkdir -p "$work" "$findings"
    cp fuzz/corpus/"$target"/* "$work"/
    # shellcheck disable=SC2086
    build/fuzz/fuzz/fuzz_"$target" "${common[@]}" ${extra[$target]} \
        -artifact_prefix="$findings/" "$work" >"build/fuzz/$target.log" 2>&1
}

parallel=$(nproc)
declare -A pid_of=()
for target in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= parallel)); do
        wait -n || true
    done
    echo "== fuzz_$target for ${seconds}s"
    fuzz_one "$target" &
    pid_of[$target]=$!
done

failed=()
for target in "${targets[@]}"; do
    if ! wait "${pid_of[$target]}"; then
        failed+=("$target")
        echo "== fuzz_$target: finding"
        tail -n 40 "build/fuzz/$target.log"
    fi
    echo "== fuzz_$target:"
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+.*DONE' "build/fuzz/$target.log" || true
done

if ((${#failed[@]} != 0)); then
    echo "fuzz: findings in: ${failed[*]} (inputs in build/fuzz/findings/)"
    exit 1
fi
echo "fuzz: no findings"
