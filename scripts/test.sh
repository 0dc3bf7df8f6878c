#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/setup.sh
db0_install_missing "${DB0_PACKAGES[@]}" "${DB0_TEST_PACKAGES[@]}"
db0_build release
db0_test release
