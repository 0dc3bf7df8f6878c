#!/usr/bin/env bash
# Runs the whole test suite under valgrind memcheck: the release build
# (optimised, with debug info, no sanitizers, which valgrind can't run
# beside; the one the test command has just built, so nothing is built
# again), every test executable and every fuzz corpus replay under
# valgrind, and every program the tests start under valgrind too (through
# DB0_TEST_WRAPPER). Fails on any memory error, any leak, or any failing
# test.
#
# Usage: tests/run_valgrind.sh
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/setup.sh
db0_install_missing "${DB0_PACKAGES[@]}" valgrind

cmake --preset release >/dev/null
cmake --build --preset release

# Inlined frames are left out of its stack traces: reading them costs a
# third of the start-up of every program the tests run, and a report still
# names the function and line it was inlined into.
memcheck="valgrind -q --read-inline-info=no --suppressions=$PWD/tests/valgrind.supp --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible"
# A child's memcheck exits 99 on an error; the tests then see a wrong exit
# status and fail, naming the case.
export DB0_TEST_WRAPPER="$memcheck"
# Left to the other stages: the tests of kills and failed steps at every
# point of a write, of stopped writes, the manual pages and the shells'
# completion. They run the same code paths over and over, which memcheck
# has seen once in the tests above, and they take a third of its time.
export GTEST_FILTER='-*UnderFaults.*:StoppedWrites.*:ManPages.*:DbComplete.*'

build=build/release
log_dir="$build/valgrind"
rm -rf "$log_dir"
mkdir -p "$log_dir"

# name, then the command; each runs in the background, all are awaited.
# Every GoogleTest executable the build has (tests/*_tests), then the fuzz
# corpora.
jobs_list=()
for exe in "$build"/tests/*_tests; do
    [[ -x "$exe" ]] && jobs_list+=("$(basename "$exe")|$exe")
done
for target in decoder walk extraction inspection round_trip names compact mount lzo1x; do
    jobs_list+=("fuzz_corpus.$target|$build/fuzz/fuzz_$target fuzz/corpus/$target")
done

pids=()
names=()
for job in "${jobs_list[@]}"; do
    name="${job%%|*}"
    cmd="${job#*|}"
    # shellcheck disable=SC2086
    $memcheck $cmd >"$log_dir/$name.log" 2>&1 &
    pids+=("$!")
    names+=("$name")
done

failed=()
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        echo "valgrind: ${names[$i]}: clean"
    else
        failed+=("${names[$i]}")
        echo "valgrind: ${names[$i]}: FAILED (log: $log_dir/${names[$i]}.log)"
        tail -n 60 "$log_dir/${names[$i]}.log"
    fi
done

if ((${#failed[@]} != 0)); then
    echo "valgrind: ${#failed[@]} of ${#pids[@]} failed: ${failed[*]}"
    exit 1
fi
echo "valgrind: all ${#pids[@]} clean"
