#include "mount/mount_tree.h"

#include <cstring>
#include <string>

#include "mount/system_calls.h"

namespace db0 {

namespace {

std::string quoted(std::string_view name)
{
    return "\"" + std::string(name) + "\"";
}

}  // namespace

MountTree::MountTree() : nodes_(ROOT_INO + 1)
{
    nodes_[ROOT_INO].kind = NodeKind::folder;
    nodes_[ROOT_INO].parent = ROOT_INO;
    folders_ = 1;
    index_.resize(16);
}

uint32_t MountTree::hash_of(uint32_t parent_identity, std::string_view name) const
{
    uint64_t h = seed_ ^ (uint64_t(parent_identity) * 0x9E3779B97F4A7C15ull);
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return uint32_t(h);
}

template <typename NodeOf>
size_t MountTree::find_slot(uint32_t parent, std::string_view name, uint32_t hash, const NodeOf& node_of) const
{
    const size_t mask = index_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = index_[i];
        if (s.ino == 0)
            return i;
        if (s.hash == hash) {
            const MountNode& n = node_of(s.ino);
            if (n.parent == parent && this->name(n) == name)
                return i;
        }
    }
}

void MountTree::grow_index()
{
    std::vector<Slot> old(index_.size() * 2);
    old.swap(index_);
    const size_t mask = index_.size() - 1;
    for (const Slot& s : old) {
        if (s.ino == 0)
            continue;
        size_t i = s.hash & mask;
        while (index_[i].ino != 0)
            i = (i + 1) & mask;
        index_[i] = s;
    }
}

uint32_t MountTree::lookup(uint64_t parent, std::string_view name) const
{
    if (!is_folder(parent) || name.size() > MAX_COMPONENT)
        return 0;
    const auto p = uint32_t(parent);
    const size_t slot =
        find_slot(p, name, hash_of(identity(p), name), [&](uint32_t ino) -> const MountNode& { return nodes_[ino]; });
    return index_[slot].ino;
}

DirectoryRecord MountTree::record(uint64_t ino) const
{
    DirectoryRecord rec;
    const MountNode& n = node(ino);
    if (n.kind != NodeKind::file)
        return rec;
    rec = record_at(directory_, n.record_at);
    rec.index = size_t(ino) - 1;
    return rec;
}

MountTree MountTree::build(std::span<const uint8_t> directory, Codepage names, const TreeProblem& problem,
                           const TreeProblem& warning)
{
    MountTreeBuilder builder(directory, names, problem, warning);
    return builder.finish();
}

// ---------------------------------------------------------------------------
// Building

// While building, files sit at their final numbers in t.nodes_ and folders
// in `folders`, known by their identity; parents are identities too, until
// finish() numbers the folders.
struct MountTreeBuilder::State {
    State(std::span<const uint8_t> directory, Codepage names_, TreeProblem problem_, TreeProblem warning_)
        : names(names_), problem(std::move(problem_)), warning(std::move(warning_)), walker(directory),
          decoder(names_), reading_as("reading the name as " + std::string(codepage_name(names_)))
    {
        t.directory_ = directory;
        t.converted_names_ = names != Codepage::bytes;
        // A seed per tree, so that names made to collide in the index can't be
        // prepared in an archive ahead of time.
        t.seed_ = unpredictable_seed();
        // About one entry per record of ~50 bytes, the index at most half
        // full: grown as needed, but rarely.
        size_t slots = 16;
        while (slots < directory.size() / 24)
            slots *= 2;
        t.index_.assign(slots, MountTree::Slot{});
    }

    const MountNode& node_of(uint32_t id) const
    {
        return (id & MountTree::FOLDER_TAG) != 0 ? folders[id & ~MountTree::FOLDER_TAG] : t.nodes_[id];
    }
    size_t find(uint32_t parent, std::string_view name, uint32_t hash) const
    {
        return t.find_slot(parent, name, hash, [this](uint32_t id) -> const MountNode& { return node_of(id); });
    }
    void insert(size_t slot, uint32_t id, uint32_t hash)
    {
        t.index_[slot] = {id, hash};
        if (++t.indexed_ * 2 > t.index_.size())
            t.grow_index();
    }
    // Where a new entry's name is kept: in the directory itself, or, for a
    // converted name, appended to the tree's copies.
    uint32_t name_at(std::string_view part)
    {
        if (!t.converted_names_)
            return uint32_t(reinterpret_cast<const uint8_t*>(part.data()) - t.directory_.data());
        const auto at = uint32_t(t.converted_.size());
        t.converted_.append(part);
        return at;
    }
    // How a name is shown in a message. It reads the name again, which
    // ends the views of the last reading: call it only on the way out.
    std::string shown(std::string_view name)
    {
        return names == Codepage::bytes ? std::string(name) : decoder.shown(name);
    }
    bool too_long(const DirectoryRecord& rec, std::string_view part)
    {
        if (part.size() <= MAX_COMPONENT)
            return false;
        problem(shown(rec.name), "left out",
                "a name in it is longer than " + std::to_string(MAX_COMPONENT) + " bytes");
        return true;
    }

    void add(const DirectoryRecord& rec);

    MountTree t;
    std::vector<MountNode> folders;
    Codepage names;
    TreeProblem problem;
    TreeProblem warning;
    RecordWalker walker;
    NameDecoder decoder;
    const std::string reading_as;
    RecordPath path;
    // Records mostly come folder by folder: the folder of the last record
    // whose folders were all there, by their names joined.
    std::string folders_key;
    std::string last_key;
    uint32_t last_folder = ROOT_INO;
};

void MountTreeBuilder::State::add(const DirectoryRecord& rec)
{
    if (rec.data_offset == 0)
        return;
    const NameReading reading = read_name(decoder, rec.name, path);
    if (reading.verdict != NameVerdict::ok) {
        problem(shown(rec.name), "refused", describe(reading.verdict));
        return;
    }
    if (reading.fallback != nullptr) {
        // Told now, while nothing depends on the reading's views yet.
        const std::string name = shown(rec.name);
        warning(name, reading_as, std::string(reading.fallback) + "; served as its bytes");
        read_name(decoder, rec.name, path);
    }
    folders_key.clear();
    for (std::string_view f : path.folders) {
        folders_key.append(f);
        folders_key.push_back(NAME_SEPARATOR);
    }
    const bool same_folder = !folders_key.empty() && folders_key == last_key;
    uint32_t cur = same_folder ? last_folder : ROOT_INO;
    for (std::string_view f : same_folder ? std::span<const std::string_view>{} : path.folders) {
        if (too_long(rec, f))
            return;
        const uint32_t h = t.hash_of(cur, f);
        const size_t slot = find(cur, f, h);
        const uint32_t found = t.index_[slot].ino;
        if (found == 0) {
            MountNode folder;
            folder.kind = NodeKind::folder;
            folder.parent = cur;
            folder.name_at = name_at(f);
            folder.name_len = uint32_t(f.size());
            folders.push_back(folder);
            const uint32_t id = MountTree::FOLDER_TAG | uint32_t(folders.size() - 1);
            insert(slot, id, h);
            cur = id;
        } else if (node_of(found).kind == NodeKind::folder) {
            cur = found;
        } else {
            const std::string why = quoted(f) + " is a file of an earlier record, not a folder";
            problem(shown(rec.name), "left out", why);
            return;
        }
    }
    // Folders are never taken away nor become files, so the chain stays
    // good for the records after.
    last_key.swap(folders_key);
    last_folder = cur;

    if (path.file.empty() || too_long(rec, path.file))
        return;
    const uint32_t h = t.hash_of(cur, path.file);
    const size_t slot = find(cur, path.file, h);
    const uint32_t found = t.index_[slot].ino;
    if (found != 0 && node_of(found).kind == NodeKind::folder) {
        const std::string why = quoted(path.file) + " is a folder of an earlier record";
        problem(shown(rec.name), "left out", why);
        return;
    }
    const auto ino = uint32_t(rec.index + 1);
    if (t.nodes_.size() <= ino)
        t.nodes_.resize(size_t(ino) + 1);
    MountNode& file = t.nodes_[ino];
    file.kind = NodeKind::file;
    file.parent = cur;
    file.name_at = name_at(path.file);
    file.name_len = uint32_t(path.file.size());
    file.data_offset = rec.data_offset;
    file.file_size = rec.file_size;
    file.stored_size = rec.stored_size;
    file.record_at = uint32_t(rec.position);
    if (found == 0) {
        ++t.files_;
        insert(slot, ino, h);
    } else {
        // Truncated and written again: the later record is the file.
        t.file_bytes_ -= t.nodes_[found].file_size;
        t.nodes_[found] = MountNode{};
        t.index_[slot].ino = ino;
    }
    t.file_bytes_ += rec.file_size;
}

MountTreeBuilder::MountTreeBuilder(std::span<const uint8_t> directory, Codepage names, TreeProblem problem,
                                   TreeProblem warning)
    : s_(std::make_unique<State>(directory, names, std::move(problem), std::move(warning)))
{
}

MountTreeBuilder::~MountTreeBuilder() = default;

void MountTreeBuilder::feed(size_t available)
{
    s_->walker.advance(available, [this](const DirectoryRecord& rec) {
        s_->add(rec);
        return true;
    });
}

MountTree MountTreeBuilder::finish()
{
    feed(s_->t.directory_.size());
    MountTree& t = s_->t;
    t.walk_ = s_->walker.result();

    // Files take their record's number, so the folders' numbers start
    // after the last record: now they are known.
    t.first_folder_ = t.walk_.records + 2;
    t.nodes_.resize(t.first_folder_);
    t.nodes_.insert(t.nodes_.end(), s_->folders.begin(), s_->folders.end());
    t.folders_ += s_->folders.size();
    const auto number = [&](uint32_t& id) {
        if ((id & MountTree::FOLDER_TAG) != 0)
            id = uint32_t(t.first_folder_) + (id & ~MountTree::FOLDER_TAG);
    };
    for (MountNode& n : t.nodes_)
        if (n.kind != NodeKind::none)
            number(n.parent);
    for (MountTree::Slot& slot : t.index_)
        number(slot.ino);

    // Each folder's entries side by side: files in directory order, then
    // folders in the order they were made.
    for (size_t i = ROOT_INO + 1; i < t.nodes_.size(); ++i) {
        const MountNode& n = t.nodes_[i];
        if (n.kind == NodeKind::none)
            continue;
        MountNode& parent = t.nodes_[n.parent];
        ++parent.child_count;
        if (n.kind == NodeKind::folder)
            ++parent.subfolders;
    }
    uint32_t next = 0;
    for (MountNode& n : t.nodes_)
        if (n.kind == NodeKind::folder) {
            n.first_child = next;
            next += n.child_count;
            n.child_count = 0;
        }
    t.children_.resize(next);
    for (size_t i = ROOT_INO + 1; i < t.nodes_.size(); ++i) {
        const MountNode& n = t.nodes_[i];
        if (n.kind == NodeKind::none)
            continue;
        MountNode& parent = t.nodes_[n.parent];
        t.children_[parent.first_child + parent.child_count++] = uint32_t(i);
    }
    return std::move(t);
}

}  // namespace db0
