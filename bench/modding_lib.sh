# What bench/modding.sh, bench/layers.sh and bench/mount.sh share; sourced
# after scripts/setup.sh, with $bin (the release build) and $data set.

# The full tree (~50,000 files, ~2 GB) and its two archives, stored and
# LZO1X, in $data/modding, made once; sets $tree.
modding_data() {
    tree=$data/modding
    if [ ! -f "$tree/.complete" ]; then
        rm -rf "$tree"
        mkdir -p "$tree"
        "$bin/bench/bench-tree" full "$tree/src" >&2
        "$bin/db0" pack --store "$tree/src/gamedata" -o "$tree/stored.db0" >/dev/null
        "$bin/db0" pack "$tree/src/gamedata" -o "$tree/lzo.db0" >/dev/null
        touch "$tree/.complete"
    fi
}

# The large tree, one 1 GiB stored file and one 16 MiB LZO1X record
# (big/stored.bin, big/table.csv), and its archive, in $data/mount-large,
# made once; sets $large.
large_data() {
    large=$data/mount-large
    if [ ! -f "$large/.complete" ]; then
        rm -rf "$large"
        mkdir -p "$large/src/gamedata/big"
        head -c $((1 << 30)) /dev/urandom >"$large/src/gamedata/big/stored.bin"
        seq 1 300000 | awk '{ printf "record %d of the table; name=monster_%d hp=%d atk=%d\n", $1, $1 % 977, $1 * 7 % 1000, $1 * 13 % 255 }' \
            >"$large/src/gamedata/big/table.csv"
        truncate -s $((16 << 20)) "$large/src/gamedata/big/table.csv"
        "$bin/db0" pack "$large/src/gamedata" -o "$large/lzo.db0" >/dev/null
        touch "$large/.complete"
    fi
}

# timed NAME PREP ALLOWED COMMAND...: PREP (untimed, may be "") then COMMAND
# timed, which may end with a status up to ALLOWED (diff and cmp say
# "different" with 1); appends "seconds kilobytes" to $work/NAME but in
# round 0, the warm-up.
timed() {
    local name=$1 prep=$2 allowed=$3 status=0
    shift 3
    [ -n "$prep" ] && eval "$prep"
    sync
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" || status=$?
    [ "$status" -le "$allowed" ] || { cat "$work/err" >&2; exit 1; }
    [ "$round" -gt 0 ] && cat "$work/time" >>"$work/$name"
    return 0
}

# The figures of the runs named, over the rounds.
median() { sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
secs() { cut -d' ' -f1 "$work/$1" | median; }
rss_mib() { cut -d' ' -f2 "$work/$1" | sort -n | tail -1 | awk '{printf "%.1f", $1/1024}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a/b : 0)}'; }
