// db0 mount ARCHIVE DIR [--layer LAYER]... [--fold-case] [-f | --daemon] [-s] [--cache-mib N]
//          [--names CODEPAGE] [-o OPTIONS]
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "diagnostics.h"
#include "extract/stream_report.h"
#include "help_format.h"
#include "mount/archive_mount.h"
#include "names_option.h"

namespace db0::tool {

namespace {

// Filled by the parser through the references that add_mount_command() binds, so the object has to
// stay at one address until the command has run. What needs no further work goes straight into
// `options`; the other fields are checked or converted by run_mount_command() first.
struct MountArgs {
    MountOptions options;
    bool foreground = false;
    uint64_t cache_mib = 16;
    std::vector<std::string> mount_options;
    std::string names = "bytes";
};

// Prints what the mount reports and counts what must fail the command: each problem(), and a mount
// line that could not be written. run_mount_command() reads the count once run_mount() has
// returned.
class MountLines : public MountReport {
public:
    explicit MountLines(std::string archive) : archive_(std::move(archive)) {}

    void problem(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        ++problems_;
        diagnose(subject, what, reason);
    }

    // The Ctrl-C hint is left out for a daemon, which a key pressed in the terminal does not
    // reach.
    void mounted(const std::string& mountpoint, pid_t pid, bool daemon) override
    {
        // The mount point goes through shell_word() in the command to type, so that one with a
        // space in it can still be pasted into a shell.
        const std::string line = "mounted " + printable(archive_) + " on " + printable(mountpoint) + " (pid " +
                                 std::to_string(pid) + "); unmount with: fusermount3 -u " +
                                 printable(shell_word(mountpoint)) + (daemon ? "" : " (or Ctrl-C)") + "\n";
        out().write(line);
        // The line is the word that the mount is there; one that can't be
        // written fails the command (said once, on stderr).
        if (!finish_output("writing the mount line"))
            ++problems_;
    }

    // Not counted, unlike problem(): a mount that only warned can still end with STATUS_OK.
    void warning(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        diagnose(subject, what, reason);
    }

    size_t problems() const { return problems_; }

private:
    std::string archive_;
    // Atomic so that no count is lost when problem() is called from several threads at once.
    std::atomic<size_t> problems_ = 0;
};

// Settles everything that can be refused before run_mount() is called: a bad -o text is a usage
// error, a code page that can't be converted a failure.
int run_mount_command(MountArgs& args)
{
    // Texts are applied in the order given, all to the same options, and the first wrong one ends
    // the command.
    for (const std::string& text : args.mount_options)
        if (const std::string wrong = parse_mount_options(text, args.options); !wrong.empty()) {
            std::fprintf(stderr, "%s: mount: -o %s: %s\n", PROGRAM, printable(text).c_str(), wrong.c_str());
            return STATUS_USAGE;
        }
    const std::optional<Codepage> cp = names_codepage(args.names);
    if (!cp)
        return STATUS_FAILED;
    args.options.names = *cp;
    // MiB to bytes: the default 16 becomes 16777216. The option's upper limit of 2^20 MiB gives
    // 2^40, so the shift can't overflow 64 bits.
    args.options.cache_bytes = args.cache_mib << 20;
    MountLines lines(args.options.archive);
    const MountOutcome outcome = run_mount(args.options, lines);
    if (outcome == MountOutcome::in_background)
        return STATUS_OK;
    // Reached by a mount that stayed in the foreground: it must have ended by being unmounted and
    // have met no problem in all that time.
    return outcome == MountOutcome::unmounted && lines.problems() == 0 ? STATUS_OK : STATUS_FAILED;
}

}  // namespace

Command add_mount_command(CLI::App& tool)
{
    // Shared with the lambda returned below, which keeps the fields alive after this function
    // ends; the parser writes to them later.
    auto args = std::make_shared<MountArgs>();
    CLI::App* app = tool.add_subcommand("mount", "Show an archive as a read-only folder");
    app->add_option("ARCHIVE", args->options.archive,
                    "Archive to mount: the folder shows the tree that unpacking writes")
        ->required();
    app->add_option("DIR", args->options.mountpoint, "Existing folder to mount it on, not a mount point already")
        ->required();
    // The pointer is kept for excludes() on the next option, which makes -f together with --daemon
    // a parse error.
    auto* foreground = app->add_flag("-f,--foreground", args->foreground,
                                     "Stay in the foreground until unmounted (the default)");
    app->add_flag("--daemon", args->options.daemon, "Go to the background once mounted")->excludes(foreground);
    app->add_flag("-s,--single-thread", args->options.single_thread, "Answer one request at a time");
    app->add_option("--cache-mib", args->cache_mib,
                    "Memory for expanded LZO1X records, in MiB; larger records go to a file in $TMPDIR")
        ->type_name("N")
        ->check(CLI::Range(uint64_t(0), uint64_t(1) << 20))
        ->capture_default_str();
    add_names_option(app, args->names, "in the archive; with one, names are served as UTF-8");
    app->add_option("--layer", args->options.layers,
                    "Show the archive with this layer over it (a folder or an archive, as db0 update takes them); "
                    "repeatable, in order, a later one winning")
        ->type_name("LAYER");
    app->add_flag("--fold-case", args->options.fold_case,
                  "Match the layers' paths ignoring letter case, as db0 update --fold-case");
    app->add_flag("--any-base", args->options.any_base,
                  "Take a layer whose .db0-base names another archive, as db0 update --any-base");
    // An option bound to a vector would otherwise go on taking the words after it: in `-o uid=5
    // gamedata.db0 dir`, the archive and the folder too. Repeating -o still adds to the list.
    app->add_option("-o", args->mount_options,
                    "Mount options: uid=N,gid=N (owner of every entry), umask=OCT, allow_other")
        ->type_name("OPTIONS")
        ->allow_extra_args(false);
    set_examples(*app, {{"Browse the archive without extracting it:", "db0 mount gamedata.db0 ~/browse --daemon"},
                        {"Look at two mods over it before building the archive they make:",
                         "db0 mount gamedata.db0 ~/browse --layer harder --layer bigmaps --daemon"},
                        {"Unmount it again:", "fusermount3 -u ~/browse"}});
    return {app, [args] { return run_mount_command(*args); }};
}

}  // namespace db0::tool
