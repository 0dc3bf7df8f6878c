// open_mounted_archive: the directory decoded on this thread, the tree
// built from it on another as its bytes come.
#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "mount/mounted_archive.h"

namespace db0 {

namespace {

struct Told {
    bool warning;
    std::string subject;
    std::string what;
    std::string reason;
};

// Feeds the builder as the decode goes, until the directory is whole.
void follow(MountTreeBuilder& builder, DecodeProgress& progress, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const size_t now = progress.decoded.load(std::memory_order_acquire);
        if (now == done) {
            progress.decoded.wait(done, std::memory_order_acquire);
            continue;
        }
        builder.feed(now);
        done = now;
    }
}

}  // namespace

std::unique_ptr<MountedArchive> open_mounted_archive(const std::string& path, const MountSettings& settings,
                                                     const MountProblem& problem, const MountProblem& warning)
{
    std::vector<Told> told;
    const auto keep = [&told](bool is_warning) {
        return [&told, is_warning](std::string_view subject, std::string_view what, std::string reason) {
            told.push_back({is_warning, std::string(subject), std::string(what), std::move(reason)});
        };
    };
    std::optional<MountTreeBuilder> builder;
    std::exception_ptr failure;
    std::thread thread;
    DirectoryWatch watch;
    watch.begun = [&](std::span<const uint8_t> directory) {
        builder.emplace(directory, settings.names, keep(false), keep(true));
        try {
            thread = std::thread([&, size = directory.size()] {
                try {
                    follow(*builder, watch.progress, size);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: the tree is built once the decode is done.
        }
    };

    InspectedArchive archive;
    int error = 0;
    bool opened = false;
    try {
        opened = open_archive(platform::Folder::current(), path, archive, error, &watch);
    } catch (...) {
        // Nothing throws while the directory is decoded, so a thread that
        // began sees the decode through; it goes before the directory does.
        if (thread.joinable())
            thread.join();
        throw;
    }
    if (thread.joinable())
        thread.join();
    if (!opened) {
        problem(path, "opening the archive", platform::error_text(error));
        return nullptr;
    }
    // Nothing is mounted of a file that can't be an archive.
    if (const auto no_archive = verdict_finding(archive)) {
        problem(path, no_archive->what, no_archive->reason);
        return nullptr;
    }
    for (const Finding& f : archive.problems)
        problem(path, f.what, f.reason);
    if (archive.directory.failed() || archive.read_error != 0)
        return nullptr;
    if (failure)
        std::rethrow_exception(failure);
    MountTree tree = builder ? builder->finish() : MountTree{};
    for (const Told& t : told)
        (t.warning ? warning : problem)(t.subject, t.what, t.reason);
    return std::make_unique<MountedArchive>(std::move(archive), std::move(tree), settings, problem);
}

}  // namespace db0
