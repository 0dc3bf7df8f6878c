#!/usr/bin/env bash
# Installs what building and testing need, where it is missing (Debian).
# Sourced by run.sh and test.sh; run as root or with sudo available.
set -euo pipefail

DB0_PACKAGES=(cmake ninja-build g++ pkg-config liblzo2-dev libgtest-dev libcli11-dev scdoc fuse3 libfuse3-dev
              python3-dev pybind11-dev python3-pybind11)
# What the tests of the installed tree, the manual pages, the Debian packages,
# the shell completions and the Python module run, and strace for the
# stopped-writes tests (they skip a case whose tool is missing; pytest runs
# the Python module's tests).
DB0_TEST_PACKAGES=(groff man-db dpkg-dev bash-completion zsh fish strace python3-pytest)

db0_install_missing() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "installing: ${missing[*]}" >&2
    # Another install may hold the package lock: wait for it instead of failing.
    local wait_lock=(-o DPkg::Lock::Timeout=600)
    "${sudo[@]}" apt-get "${wait_lock[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

db0_build() {
    local preset=$1
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
}

# Runs the tests of a preset, as many at once as the machine has cores
# (the presets leave that number to the caller).
db0_test() {
    local preset=$1
    ctest --preset "$preset" -j "$(nproc)"
}

# The release build with the benchmark programs (bench/*.sh), quietly.
db0_build_bench() {
    cmake --preset release -DDB0_BUILD_BENCH=ON >/dev/null
    cmake --build --preset release >/dev/null
}
