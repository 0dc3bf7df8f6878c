#!/usr/bin/env bash
# db0 mount through real FUSE mounts: the mounted tree against db0 unpack's,
# readers in parallel, damaged records read by many at once, read-only
# refusals, unmounting (busy, after SIGKILL, as a daemon), failures to
# mount, a pack or an update of a mounted archive, and an archive mounted
# with layers over it.
#
#   tests/mount_test.sh SCENARIO    (tree, parallel, together, readonly, busy,
#                                    sigkill, daemon, errors, pack, update,
#                                    layers)
#
# Needs DB0, DB0_SAMPLE and MOUNT_PROBE (the programs) in the environment.
# Exits 77 (a skip for ctest) where no FUSE mount can be made within 5 s:
# no /dev/fuse, one that can't be used, or no permission to mount, which
# is what containers give; libfuse alone decides that (mount_probe
# can-mount), so a broken db0 mount fails rather than skips. Every step
# runs under a timeout, and whatever is still mounted or running is
# unmounted and stopped at exit.
set -euo pipefail
scenario=${1:?usage: mount_test.sh SCENARIO}
: "${DB0:?}" "${DB0_SAMPLE:?}" "${MOUNT_PROBE:?}"

work=$(mktemp -d "${TMPDIR:-/tmp}/db0mount-XXXXXX")
mountpoints=()
servers=()

is_mounted() { awk -v p="$1" '$2 == p { found = 1 } END { exit !found }' /proc/self/mounts; }

cleanup() {
    local m p
    for m in "${mountpoints[@]}"; do
        if is_mounted "$m"; then
            timeout 10 fusermount3 -u "$m" 2>/dev/null || timeout 10 fusermount3 -u -z "$m" 2>/dev/null || true
        fi
    done
    for p in "${servers[@]}"; do
        kill -KILL "$p" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL ($scenario): $*" >&2
    exit 1
}
step() { timeout 60 "$@"; }

mkdir "$work/probe"
probe=0
timeout 5 "$MOUNT_PROBE" can-mount "$work/probe" || probe=$?
if [ "$probe" = 77 ] || [ "$probe" = 124 ]; then
    echo "SKIP: no FUSE mount can be made here within 5 s"
    exit 77
fi
[ "$probe" = 0 ] || fail "mount_probe can-mount: status $probe"

fixtures=$work/fixtures
step "$MOUNT_PROBE" fixtures "$fixtures" >/dev/null
step "$DB0_SAMPLE" "$fixtures/sample.db0" >/dev/null

# start_mount ARCHIVE DIR [OPTIONS...]: mounts in the foreground, in the
# background of this script; sets $server. Output goes to DIR.out, DIR.err.
start_mount() {
    local archive=$1 dir=$2
    shift 2
    mkdir -p "$dir"
    "$DB0" mount "$archive" "$dir" "$@" >"$dir.out" 2>"$dir.err" &
    server=$!
    servers+=("$server")
    mountpoints+=("$dir")
    local i
    for i in $(seq 100); do
        is_mounted "$dir" && return 0
        kill -0 "$server" 2>/dev/null || fail "db0 mount $archive ended: $(cat "$dir.err")"
        sleep 0.05
    done
    fail "db0 mount $archive: not mounted after 5 s"
}

# ends_within STEPS PID: whether the process ends within STEPS × 0.05 s.
ends_within() {
    local i
    for i in $(seq "$1"); do
        kill -0 "$2" 2>/dev/null || return 0
        sleep 0.05
    done
    ! kill -0 "$2" 2>/dev/null
}

# wait_gone PID: waits up to 10 s for the process to end; sets $status.
wait_gone() {
    ends_within 200 "$1" || fail "process $1 still running"
    status=0
    wait "$1" || status=$?
}

# stop_mount DIR: unmounts from outside and waits for the server.
stop_mount() {
    step fusermount3 -u "$1" || fail "fusermount3 -u $1"
    wait_gone "$server"
    is_mounted "$1" && fail "$1 still mounted"
    return 0
}

# unpack ARCHIVE DIR: what db0 unpack writes, in DIR/gamedata (created
# empty when nothing is extracted, to compare with).
unpack() {
    mkdir -p "$2"
    step "$DB0" unpack "$1" -C "$2" >/dev/null 2>&1 || true
    mkdir -p "$2/gamedata"
}

# listing DIR: every entry's type and relative path, and files' sizes.
listing() { (cd "$1" && step find . -mindepth 1 -printf '%y %P\n' && step find . -type f -printf '%s %P\n') | LC_ALL=C sort; }

scenario_tree() {
    local a m u
    for a in sample many damaged big; do
        m=$work/m_$a
        u=$work/u_$a
        unpack "$fixtures/$a.db0" "$u"
        start_mount "$fixtures/$a.db0" "$m"
        if [ "$a" = damaged ]; then
            # The record's size until it is read; then the length it
            # expands to, which the kernel is told of: a read of the first
            # block alone does not show the kernel where the file ends.
            [ "$(step stat -c %s "$m/short.csv")" = 3145728 ] || fail "short.csv before a read"
            step dd if="$m/short.csv" of=/dev/null bs=4096 count=1 status=none
            local size i
            for i in $(seq 40); do
                size=$(step stat -c %s "$m/short.csv")
                [ "$size" = 1048576 ] && break
                sleep 0.05
            done
            [ "$size" = 1048576 ] || fail "short.csv's size after a read: $size"
            [ "$(step cat "$m/short.csv" | wc -c)" = 1048576 ] || fail "short.csv reads 1 MiB"
        fi
        step diff -r "$m" "$u/gamedata" || fail "$a: diff -r"
        step "$MOUNT_PROBE" compare "$m" "$u/gamedata" >/dev/null || fail "$a: types, sizes or bytes differ"
        diff <(listing "$m") <(listing "$u/gamedata") || fail "$a: listings differ"
        [ "$(listing "$m" | wc -l)" -gt 1 ] || fail "$a: nothing listed"
        step ls -lR "$m" >/dev/null || fail "$a: ls -lR"
        [ "$(step find "$m" | wc -l)" = "$(step find "$u/gamedata" | wc -l)" ] || fail "$a: find counts"
        step find "$m" -exec stat -c '%i %a %U %s %n' {} + >"$work/stat_$a" || fail "$a: stat"
        # Permissions: folders 555, files 444, the mounting user's.
        if awk -v me="$(id -un)" '$3 != me || ($2 != 555 && $2 != 444)' "$work/stat_$a" | grep -q .; then
            fail "$a: modes or owners: $(head -3 "$work/stat_$a")"
        fi
        stop_mount "$m"
        if [ "$a" = damaged ]; then
            [ "$status" = 1 ] || fail "damaged: exit status $status"
            local want
            for want in 'a\lost.txt: left out' 'f: left out' '..\evil.txt: refused' 'c:d: refused' \
                'cut.bin: reading stored bytes: the archive ends after 10 bytes of 100000' \
                'short.csv: expanding the LZO1X block: block expands to 1048576 bytes, not 3145728' \
                'half.csv: expanding the LZO1X block: damaged block'; do
                grep -qF "db0: $want" "$m.err" || fail "damaged: stderr lacks \"$want\": $(cat "$m.err")"
            done
        else
            [ "$status" = 0 ] || fail "$a: exit status $status: $(cat "$m.err")"
            [ ! -s "$m.err" ] || fail "$a: stderr: $(cat "$m.err")"
        fi
        grep -q "^mounted .* on $m (pid $server); unmount with: fusermount3 -u $m (or Ctrl-C)$" "$m.out" ||
            fail "$a: the mount line: $(cat "$m.out")"
    done
}

scenario_parallel() {
    local u=$work/u
    unpack "$fixtures/big.db0" "$u"
    local cache
    # The default cache holds the 16 MiB record; 1 MiB sends it to a spill
    # file.
    for cache in 256 1; do
        local m=$work/m_$cache
        start_mount "$fixtures/big.db0" "$m" --cache-mib "$cache"
        step "$MOUNT_PROBE" random-reads "$m/big/packed.csv" "$u/gamedata/big/packed.csv" 8 400 4096 ||
            fail "random reads of the LZO1X record, cache $cache MiB"
        step "$MOUNT_PROBE" random-reads "$m/big/stored.bin" "$u/gamedata/big/stored.bin" 8 200 131072 ||
            fail "random reads of the stored record"
        step cmp "$m/big/packed.csv" "$u/gamedata/big/packed.csv" || fail "sequential read, cache $cache MiB"
        stop_mount "$m"
        [ "$status" = 0 ] && [ ! -s "$m.err" ] || fail "cache $cache MiB: status $status: $(cat "$m.err")"
    done
}

# Damaged records read by many at once, before anyone knows what they
# expand to: blocks that lie wholly past the end of the file claiming
# 3.5 GiB (each expands to nothing), and the damaged fixture's. Every
# reader must get the bytes that db0 unpack writes, and the file the size
# it writes once they are done, each time on a fresh mount.
scenario_together() {
    local a m u round
    for a in lost damaged; do
        u=$work/u_$a
        unpack "$fixtures/$a.db0" "$u"
        for round in 1 2 3; do
            m=$work/m_${a}_$round
            start_mount "$fixtures/$a.db0" "$m"
            step "$MOUNT_PROBE" read-together "$m" "$u/gamedata" 6 >"$m.probe" ||
                { stop_mount "$m"; cp "$m.err" /tmp/dbg.err; fail "$a, round $round: $(cat "$m.probe")"; }
            stop_mount "$m"
            [ "$status" = 1 ] || fail "$a: exit status $status: $(cat "$m.err")"
        done
    done
}

scenario_readonly() {
    local m=$work/m
    start_mount "$fixtures/sample.db0" "$m"
    local what out
    while IFS= read -r what; do
        if out=$(cd "$m" && step bash -c "$what" 2>&1); then
            fail "'$what' worked on the mount"
        fi
        [[ $out == *"Read-only file system"* ]] || fail "'$what': $out"
    done <<'EOF'
touch new.txt
touch readme.txt
mkdir newdir
rm readme.txt
rmdir saves
mv readme.txt moved.txt
echo more >> readme.txt
ln -s readme.txt link
chmod 600 readme.txt
EOF
    [ "$(cat "$m/readme.txt")" = "A sample archive." ] || fail "readme.txt changed"
    stop_mount "$m"
    [ "$status" = 0 ] || fail "status $status"
}

scenario_busy() {
    local m=$work/m
    start_mount "$fixtures/sample.db0" "$m"
    # A program whose current folder is inside keeps the mount busy.
    (cd "$m/data" && exec sleep 30) &
    local reader=$!
    servers+=("$reader")
    sleep 0.2
    kill -TERM "$server"
    local i
    for i in $(seq 100); do
        grep -q "busy" "$m.err" && break
        sleep 0.05
    done
    grep -q "^db0: $m: unmounting: Device or resource busy; the folder is in use" "$m.err" ||
        fail "no busy report: $(cat "$m.err")"
    is_mounted "$m" || fail "unmounted while busy"
    [ "$(step cat "$m/readme.txt")" = "A sample archive." ] || fail "not served while busy"
    kill "$reader"
    wait "$reader" 2>/dev/null || true
    kill -TERM "$server"
    wait_gone "$server"
    is_mounted "$m" && fail "still mounted after the reader left"
    [ "$status" = 1 ] || fail "status $status after a reported busy unmount"

    # Stopped twice while in use: detached at once, served until the last
    # program inside lets go.
    start_mount "$fixtures/sample.db0" "$m"
    (cd "$m" && sleep 1 && exec cat readme.txt) >"$work/after_detach" &
    reader=$!
    servers+=("$reader")
    sleep 0.2
    kill -TERM "$server"
    sleep 0.2
    kill -TERM "$server"
    for i in $(seq 100); do
        is_mounted "$m" || break
        sleep 0.05
    done
    is_mounted "$m" && fail "not detached by a second stop"
    grep -q "detached: it is served until the last program lets go of it" "$m.err" || fail "$(cat "$m.err")"
    wait "$reader" || fail "the program inside could not read after the detach"
    [ "$(cat "$work/after_detach")" = "A sample archive." ] || fail "read after the detach: $(cat "$work/after_detach")"
    wait_gone "$server"
}

scenario_sigkill() {
    local m=$work/m
    start_mount "$fixtures/sample.db0" "$m"
    kill -KILL "$server"
    wait_gone "$server"
    # The mount stays, with nothing behind it...
    is_mounted "$m" || fail "gone without an unmount"
    local out
    out=$(step stat "$m" 2>&1) && fail "stat worked on a dead mount"
    [[ $out == *"Transport endpoint is not connected"* ]] || fail "stat: $out"
    # A new mount there says what to do...
    expect_one_line 1 "db0: $m: mounting: a dead mount is left at $m: run \`fusermount3 -u $m\`" \
        "$DB0" mount "$fixtures/sample.db0" "$m"
    # ...which is the documented recovery.
    step fusermount3 -u "$m" || fail "fusermount3 -u after SIGKILL"
    is_mounted "$m" && fail "still mounted"
    step stat "$m" >/dev/null || fail "the folder is not back"
    # And it mounts again.
    start_mount "$fixtures/sample.db0" "$m"
    [ "$(step cat "$m/readme.txt")" = "A sample archive." ] || fail "remount"
    stop_mount "$m"
}

scenario_daemon() {
    local m=$work/m out
    mkdir -p "$m"
    mountpoints+=("$m")
    out=$(step "$DB0" mount "$fixtures/sample.db0" "$m" --daemon) || fail "--daemon: status $?"
    [[ $out =~ \(pid\ ([0-9]+)\)\;\ unmount\ with:\ fusermount3\ -u\ $m$ ]] || fail "the line: $out"
    local pid=${BASH_REMATCH[1]}
    servers+=("$pid")
    is_mounted "$m" || fail "not mounted when --daemon returned"
    [ "$(step cat "$m/readme.txt")" = "A sample archive." ] || fail "not served"
    step fusermount3 -u "$m" || fail "fusermount3 -u"
    ends_within 100 "$pid" || fail "the daemon outlived its mount"
    return 0
}

# expect_one_line STATUS PART COMMAND...: the command fails with STATUS and
# says exactly one line on stderr, which holds PART.
expect_one_line() {
    local want=$1 part=$2 got=0
    shift 2
    step "$@" >"$work/out" 2>"$work/err" || got=$?
    [ "$got" = "$want" ] || fail "$*: status $got, not $want: $(cat "$work/err")"
    [ "$(wc -l <"$work/err")" = 1 ] || fail "$*: not one line: $(cat "$work/err")"
    grep -qF -- "$part" "$work/err" || fail "$*: $(cat "$work/err") lacks $part"
}

scenario_errors() {
    local m=$work/m
    mkdir -p "$m"
    mountpoints+=("$m")
    : >"$work/plain"
    expect_one_line 1 "db0: $work/none.db0: opening the archive: No such file or directory" \
        "$DB0" mount "$work/none.db0" "$m"
    expect_one_line 1 "db0: $work/plain: mounting: Not a directory" "$DB0" mount "$fixtures/sample.db0" "$work/plain"
    expect_one_line 1 "db0: $work/nowhere: mounting: No such file or directory" \
        "$DB0" mount "$fixtures/sample.db0" "$work/nowhere"
    # A folder that something is mounted on already.
    start_mount "$fixtures/sample.db0" "$m"
    expect_one_line 1 "db0: $m: mounting: refused: is a mount point already: unmount it first" \
        "$DB0" mount "$fixtures/sample.db0" "$m"
    stop_mount "$m"
    expect_one_line 2 "uid= takes a number" "$DB0" mount "$fixtures/sample.db0" "$m" -o uid=me
    expect_one_line 2 "unknown mount option \"rw\"" "$DB0" mount "$fixtures/sample.db0" "$m" -o rw
    is_mounted "$m" && fail "mounted on a failure"
    # /dev/fuse missing, or not a FUSE device: in a mount namespace of
    # their own, where that can be arranged.
    if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && unshare -m true 2>/dev/null; then
        expect_one_line 1 "/dev/fuse: No such file or directory" \
            unshare -m bash -c 'mount -t tmpfs tmpfs /dev && exec "$0" mount "$1" "$2"' "$DB0" "$fixtures/sample.db0" "$m"
        expect_one_line 1 "db0: $m: mounting: " \
            unshare -m bash -c 'mount --bind /dev/null /dev/fuse && exec "$0" mount "$1" "$2"' "$DB0" \
            "$fixtures/sample.db0" "$m"
        # A user whom /dev/fuse does not let in is told how to get in.
        if command -v setpriv >/dev/null; then
            local open=$work/open
            mkdir -p "$open/m"
            cp "$fixtures/sample.db0" "$open/"
            chmod a+rx "$work" "$open" && chmod a+rwx "$open/m" && chmod a+r "$open/sample.db0"
            expect_one_line 1 "Permission denied: add yourself to the fuse group" \
                unshare -m bash -c 'mount -t tmpfs tmpfs /dev && mknod -m 600 /dev/fuse c 10 229 &&
                    mknod -m 666 /dev/null c 1 3 && exec setpriv --reuid=65534 --regid=65534 --clear-groups \
                    "$0" mount "$1" "$2"' "$DB0" "$open/sample.db0" "$open/m"
        fi
    else
        echo "note: no mount namespace here; the /dev/fuse cases are not run"
    fi
    is_mounted "$m" && fail "mounted on a failure"
    return 0
}

scenario_pack() {
    local src=$work/src m=$work/m
    mkdir -p "$src"
    echo "old" >"$src/a.txt"
    step "$DB0" pack "$src" -o "$work/x.db0" >/dev/null
    start_mount "$work/x.db0" "$m"
    [ "$(step cat "$m/a.txt")" = old ] || fail "before the pack"
    echo "new contents" >"$src/a.txt"
    echo "b" >"$src/b.txt"
    step "$DB0" pack "$src" -o "$work/x.db0" --force >/dev/null
    # The new archive was renamed into place; the mount keeps the old one.
    [ "$(step cat "$m/a.txt")" = old ] || fail "a.txt changed under the mount"
    [ "$(cd "$m" && step ls)" = a.txt ] || fail "the mount's tree changed"
    stop_mount "$m"
    [ "$status" = 0 ] || fail "status $status: $(cat "$m.err")"
    start_mount "$work/x.db0" "$m"
    [ "$(step cat "$m/a.txt")" = "new contents" ] || fail "a new mount sees the new archive"
    stop_mount "$m"
}

scenario_update() {
    local src=$work/src more=$work/more m=$work/m
    mkdir -p "$src" "$more"
    echo "old" >"$src/a.txt"
    head -c 200000 /dev/urandom >"$src/noise.bin"
    step "$DB0" pack "$src" -o "$work/x.db0" >/dev/null
    mkdir -p "$work/before"
    step "$DB0" unpack "$work/x.db0" -C "$work/before" >/dev/null
    start_mount "$work/x.db0" "$m"
    [ "$(step cat "$m/a.txt")" = old ] || fail "before the update"
    # The update appends in place, to the very file the mount reads.
    echo "new contents" >"$more/a.txt"
    echo "b" >"$more/b.txt"
    step "$DB0" update "$work/x.db0" "$more" >/dev/null || fail "db0 update"
    step diff -r "$m" "$work/before/gamedata" || fail "the mount changed with the update"
    [ ! -e "$m/b.txt" ] || fail "the mount shows an added file"
    stop_mount "$m"
    [ "$status" = 0 ] || fail "status $status: $(cat "$m.err")"
    start_mount "$work/x.db0" "$m"
    [ "$(step cat "$m/a.txt")" = "new contents" ] && [ "$(step cat "$m/b.txt")" = b ] ||
        fail "a new mount sees the update"
    stop_mount "$m"
}

# Three layers, a folder and two archives, over the sample: the mount shows
# what db0 update -o and unpacking give, files of the folder read from it.
scenario_layers() {
    local m=$work/m_layers u=$work/u_layers
    mkdir -p "$work/l1/data" "$work/l2src/data" "$work/l3src"
    seq 1 5000 >"$work/l1/data/monsters.csv"
    echo "extra=1" >"$work/l1/extra.ini"
    head -c 300000 /dev/urandom >"$work/l1/big.bin"
    touch "$work/l1/data/.wh.maps"
    echo "second" >"$work/l2src/extra.ini"
    seq 1 20000 >"$work/l2src/data/table.csv"
    step "$DB0" pack "$work/l2src" -o "$work/l2.db0" >/dev/null
    touch "$work/l3src/.wh.readme.txt"
    step "$DB0" pack "$work/l3src" -o "$work/l3.db0" >/dev/null
    step "$DB0" update "$fixtures/sample.db0" "$work/l1" "$work/l2.db0" "$work/l3.db0" -o "$work/stacked.db0" \
        >/dev/null 2>&1 || fail "db0 update -o"
    unpack "$work/stacked.db0" "$u"
    start_mount "$fixtures/sample.db0" "$m" --layer "$work/l1" --layer "$work/l2.db0" --layer "$work/l3.db0"
    [ "$(listing "$m")" = "$(listing "$u/gamedata")" ] || fail "the layers' tree differs from db0 update -o's"
    step diff -r "$m" "$u/gamedata" || fail "the layers' files differ from db0 update -o's"
    stop_mount "$m"
    [ "$status" = 0 ] || fail "status $status: $(cat "$m.err")"
}

case $scenario in
    tree | parallel | together | readonly | busy | sigkill | daemon | errors | pack | update | layers)
        "scenario_$scenario" ;;
    *) fail "no scenario $scenario" ;;
esac
echo "ok: $scenario"
