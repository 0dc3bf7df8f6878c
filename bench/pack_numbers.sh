#!/usr/bin/env bash
# Measures db0 pack on a generated tree (warm cache): both levels and
# --store, scaling over cores with taskset, sizes against tar and tar|lzop,
# and the directory coded against raw. Usage: bench/pack_numbers.sh [WORKDIR]
# (default /tmp/db0-pack-bench; the tree and the archives stay there).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
db0=$root/build/release/db0
work=${1:-/tmp/db0-pack-bench}
mkdir -p "$work"
cd "$work"
[ -d tree ] || python3 "$root/bench/make_pack_tree.py" tree
time_of() { /usr/bin/time -f '%e s, %M KB peak' "$@" 2>&1 >/dev/null | tail -1; }
tar cf /dev/null tree
last=$(nproc)
for level in fast best store; do
  case $level in fast) args=() ;; best) args=(--level best) ;; store) args=(--store) ;; esac
  for cpus in "0-$((last - 1))" 0-7 0-3 0-1 0; do
    [ "$level" = store ] && [ "$cpus" != "0-$((last - 1))" ] && continue
    echo "pack $level, cpus $cpus: $(time_of taskset -c "$cpus" "$db0" pack tree -o "$level.db0" --force "${args[@]}")"
  done
  "$db0" pack tree -o "$level.db0" --force "${args[@]}"
done
echo "tar: $(time_of sh -c 'tar cf tree.tar tree')"
echo "tar | lzop: $(time_of sh -c 'tar cf - tree | lzop -c > tree.tar.lzo')"
echo "tar | lzop -9: $(time_of sh -c 'tar cf - tree | lzop -9 -c > tree.tar.9.lzo')"
ls -l fast.db0 best.db0 store.db0 tree.tar tree.tar.lzo tree.tar.9.lzo
