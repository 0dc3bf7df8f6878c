// db0 mount: an archive as a read-only folder, served by FUSE straight from
// the archive, without extracting it.
//
// The folder shows exactly the tree that extraction writes below "gamedata"
// (mount/mount_tree.h has the rules), and each file reads exactly as
// extraction would write it (mount/mounted_archive.h). The directory is
// decoded once, at the mount, by the loader that listing uses, and every
// answer comes from memory: the kernel is told to keep entries, attributes,
// listings and file pages for as long as it likes, since the archive does
// not change under a mount.
//
// Linux only (libfuse3, low-level API): what the mount asks of the system
// directly is listed in platform/platform.h. Nothing here prints: problems
// and the mount's own messages go to a MountReport.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "names/name_codepage.h"

namespace db0 {

struct MountOptions {
    std::string archive;     // the archive file
    std::string mountpoint;  // an existing folder
    // Stay in the foreground until unmounted (the default), or go to the
    // background once the mount is made.
    bool daemon = false;
    bool single_thread = false;  // answer one request at a time
    uint64_t cache_bytes = uint64_t(16) << 20;
    // -o uid=,gid=,umask=: owner and permissions of every entry (default:
    // the mounting user, no umask); allow_other: let other users in.
    std::optional<uid_t> uid;
    std::optional<gid_t> gid;
    mode_t umask = 0;
    bool allow_other = false;
    // The code page of the names, as db0 unpack --names takes it.
    Codepage names = Codepage::bytes;
    // Layers over the archive, in order (MountSettings::layers), and
    // whether their paths fold letter case.
    std::vector<std::string> layers;
    bool fold_case = false;
    bool any_base = false;
};

// Adds the comma-separated mount options of `text` ("uid=N,gid=N,umask=OCT,
// allow_other", also "ro") to `out`. Returns the empty string, or what is
// wrong with the text.
std::string parse_mount_options(std::string_view text, MountOptions& out);

class MountReport {
public:
    virtual ~MountReport() = default;
    // A problem: `subject` is a record's name, the archive's or the
    // mountpoint's, `what` the step that failed, `reason` why. Called from
    // any thread, each problem once.
    virtual void problem(std::string_view subject, std::string_view what, std::string_view reason) = 0;
    // Something to know that fails nothing: a name that does not convert
    // from MountOptions::names and is served as its bytes.
    virtual void warning(std::string_view subject, std::string_view what, std::string_view reason)
    {
        problem(subject, what, reason);
    }
    // The mount is made and served by process `pid` (the background one
    // with MountOptions::daemon); `mountpoint` is its absolute path.
    virtual void mounted(const std::string& mountpoint, pid_t pid, bool daemon) = 0;
};

enum class MountOutcome {
    unmounted,         // served until unmounted (also when a problem was reported)
    in_background,     // the foreground half of a daemon: the mount is made
    failed,            // no mount was made, or serving broke off; reported
};

// Opens the archive, decodes its directory, builds the tree, mounts it on
// the mountpoint and serves it until it is unmounted: by `fusermount3 -u`
// (or umount), or by SIGINT, SIGTERM or SIGHUP, on which it unmounts
// itself. An unmount that finds the folder in use is reported and the
// mount stays, served as before; a second signal while it is in use
// detaches it lazily (it goes once the last program lets go of it, and is
// served until then). A missing or unusable /dev/fuse, a mountpoint that is
// not a folder and a refused mount are reported, and nothing is mounted.
// Damaged archives are mounted as far as extraction would write them; the
// damage is reported (at the mount, or at a file's first read).
MountOutcome run_mount(const MountOptions& options, MountReport& report);

}  // namespace db0
