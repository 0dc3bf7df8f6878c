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

// What reading and stacking the layers tell, as the mount tells it.
class LayerLines : public PackReport {
public:
    LayerLines(const MountProblem& problem, const MountProblem& warning) : problem_(problem), warning_(warning) {}
    void warning(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        warning_(subject, what, reason);
    }
    void problem(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        problem_(subject, what, reason);
    }

private:
    const MountProblem& problem_;
    const MountProblem& warning_;
};

// A record of the stacked directory that a layer's file serves: its own
// fields for a record of a layer archive; a stored file's for a layer
// folder's (at an offset that is not 0, which would mean "not extracted").
RecordFields fields_from(const LayerFile& f, std::string name, uint32_t unexamined)
{
    if (f.content.is_record()) {
        const DirectoryRecord& r = *f.content.record;
        return {std::move(name), r.data_offset, r.file_size, r.stored_size, unexamined};
    }
    return {std::move(name), 1, uint32_t(f.size), uint32_t(f.size), unexamined};
}

// The archive with its layers: the directory they stack up to, built
// into a tree once the archive's own is decoded.
std::unique_ptr<MountedArchive> open_layered(const std::string& path, const MountSettings& settings,
                                             const MountProblem& problem, const MountProblem& warning)
{
    InspectedArchive archive;
    int error = 0;
    if (!open_archive(platform::Folder::current(), path, archive, error)) {
        problem(path, "opening the archive", platform::error_text(error));
        return nullptr;
    }
    for (const Finding& f : archive.problems)
        problem(path, f.what, f.reason);
    if (archive.directory.failed() || archive.read_error != 0)
        return nullptr;
    const Listing listing = list_records(archive);
    for (const Finding& f : listing.problems)
        problem(path, f.what, f.reason);
    auto layered = std::make_unique<LayeredSources>();
    LayerLines lines(problem, warning);
    const LayerOptions lo{settings.names, settings.fold_case};
    std::optional<BaseStamp> stamp;
    Stack stack;
    if (!read_layers(settings.layers, lo, std::nullopt, lines, layered->layers) ||
        !check_layer_bases(layered->layers, archive.stream.file(), path, settings.any_base, stamp, lines) ||
        !stack_layers(archive.stream, listing.records, {}, layered->layers,
                      {settings.names, settings.fold_case, false, 1}, lines, stack))
        return nullptr;

    std::vector<RecordFields> records = {read_record0({archive.directory.data(), archive.directory.size()})
                                             .value_or(RecordFields{})};
    layered->served_by.emplace_back();
    for (size_t i = 0; i < listing.records.size(); ++i) {
        const DirectoryRecord& r = listing.records[i];
        if (stack.fate[i] == BaseFate::remove)
            continue;
        if (stack.fate[i] == BaseFate::keep) {
            records.push_back(fields_of(r));
            layered->served_by.emplace_back();
        } else {
            records.push_back(fields_from(*stack.replacement[i], std::string(r.name), r.unexamined));
            layered->served_by.push_back({layered->layers[stack.replaced_by[i]].get(), stack.replacement[i]});
        }
    }
    for (const StackedRecord& a : stack.added) {
        if (a.file == nullptr) {
            records.push_back({a.name, 1, 0, 0, 0});
            layered->served_by.emplace_back();
        } else {
            records.push_back(fields_from(*a.file, a.name, 0));
            layered->served_by.push_back({layered->layers[a.layer].get(), a.file});
        }
    }
    layered->directory = serialize_directory(records);
    const auto tell = [](const MountProblem& to) {
        return [&to](std::string_view subject, std::string_view what, std::string reason) { to(subject, what, reason); };
    };
    MountTree tree = MountTree::build(layered->directory, settings.names, tell(problem), tell(warning));
    return std::make_unique<MountedArchive>(std::move(archive), std::move(tree), settings, problem,
                                            std::move(layered));
}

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
    if (!settings.layers.empty())
        return open_layered(path, settings, problem, warning);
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
