// stack_layers: the view of paths that each layer changes in turn.
#include "layers/layer_stack.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "layers/extracted_tree.h"
#include "layers/layer_paths.h"
#include "textout/diagnostics.h"

namespace db0 {

namespace {

constexpr uint32_t NO_RECORD = UINT32_MAX;
constexpr size_t NO_EVENT = SIZE_MAX;

// One thing the result's directory holds: a base record, or a file a
// layer added, or a folder an opaque marker keeps (which becomes a record
// only when nothing else makes it).
struct Item {
    // Into the base's tree, a layer's files, or Stacker::owned_.
    std::string_view match;
    std::string_view key;
    uint32_t base = NO_RECORD;
    RecordRole role = RecordRole::file;  // an added one: file, or folder
    const LayerFile* file = nullptr;     // the contents a layer set
    size_t setter = 0;
    size_t set = NO_EVENT;  // into Stacker::sets_
    bool alive = true;

    bool is_file() const { return role == RecordRole::file || role == RecordRole::shadowed; }
    bool is_record() const { return base != NO_RECORD || role == RecordRole::file; }
};

// A file a layer set, and what lay below it then.
struct SetInfo {
    size_t event;
    const LayerFile* file;
    size_t item;
    uint32_t below_base = NO_RECORD;     // the base record's bytes lay below
    const LayerFile* below = nullptr;    // or an earlier layer's file
    size_t verdict = SIZE_MAX;           // into the comparisons
};

class Stacker {
public:
    Stacker(const ArchiveStream& stream, std::span<const DirectoryRecord> base, const StackOptions& options,
            PackReport& report, Stack& out)
        : stream_(stream), base_(base), options_(options), report_(report), out_(out),
          tree_(extract_tree(base, options.names, options.fold_case))
    {
    }

    bool run(std::vector<bool> gone, std::span<const std::unique_ptr<Layer>> layers)
    {
        gone_ = std::move(gone);
        base_item_.assign(base_.size(), SIZE_MAX);
        items_.reserve(base_.size());
        for (size_t i = 0; i < base_.size(); ++i)
            if (tree_.roles[i] != RecordRole::none) {
                base_item_[i] = items_.size();
                Item it;
                it.match = tree_.matches[i];
                it.key = tree_.keys[i];
                it.base = uint32_t(i);
                it.role = tree_.roles[i];
                it.alive = i >= gone_.size() || !gone_[i];
                if (it.role == RecordRole::blocked)
                    blocked_at_.insert(it.match);
                items_.push_back(std::move(it));
            }
        out_.layers.assign(layers.size(), {});
        for (size_t l = 0; l < layers.size(); ++l)
            apply(l, *layers[l]);
        settle_blocked();
        if (options_.compare && !compare())
            return false;
        finish();
        return true;
    }

private:
    // --- the view

    void index_base()
    {
        if (indexed_)
            return;
        indexed_ = true;
        for (size_t i = 0; i < items_.size() && items_[i].base != NO_RECORD; ++i)
            by_match_.push_back(i);
        std::sort(by_match_.begin(), by_match_.end(),
                  [this](size_t a, size_t b) { return items_[a].match < items_[b].match; });
    }

    // Calls f(item) for each live item whose path is `match` or, with
    // `below`, lies below it.
    template <typename F>
    void each(std::string_view match, bool below, F&& f)
    {
        const std::string from = below && !match.empty() ? std::string(match) + NAME_SEPARATOR : std::string(match);
        const auto wanted = [&](std::string_view m) { return below ? lies_below(m, match) : m == match; };
        if (below ? base_has_below(match) : base_has_at(match)) {
            index_base();
            auto it = std::lower_bound(by_match_.begin(), by_match_.end(), from,
                                       [this](size_t i, std::string_view k) { return items_[i].match < k; });
            for (; it != by_match_.end() && wanted(items_[*it].match); ++it)
                if (items_[*it].alive)
                    f(items_[*it]);
        }
        for (auto it = added_.lower_bound(from); it != added_.end() && wanted(it->first); ++it)
            if (items_[it->second].alive)
                f(items_[it->second]);
    }

    bool base_has_at(std::string_view match) const
    {
        return tree_.files.contains(match) || tree_.folders.contains(match) || blocked_at_.contains(match);
    }
    bool base_has_below(std::string_view match) const { return match.empty() || tree_.folders.contains(match); }

    // The live file at `match`, or nullptr.
    Item* file_at(std::string_view match)
    {
        if (const auto it = tree_.files.find(match); it != tree_.files.end()) {
            Item& winner = items_[base_item_[it->second]];
            if (winner.alive)
                return &winner;
            // A record of the same path that a --remove pattern left.
            Item* last = nullptr;
            each(match, false, [&](Item& i) {
                if (i.is_file() && i.base != NO_RECORD && (last == nullptr || i.base > last->base))
                    last = &i;
            });
            if (last != nullptr)
                return last;
        }
        for (auto it = added_.lower_bound(match); it != added_.end() && it->first == match; ++it)
            if (items_[it->second].alive && items_[it->second].is_file())
                return &items_[it->second];
        return nullptr;
    }

    // Takes away the live items that `which` picks at `match` (or below
    // it), for layer `layer`; returns how many records that were.
    template <typename Which>
    size_t remove(std::string_view match, bool below, size_t layer, Which&& which)
    {
        size_t records = 0;
        each(match, below, [&](Item& i) {
            if (!which(i))
                return;
            i.alive = false;
            records += i.is_record();
            // A file an earlier layer set: its path is told too.
            if (i.file != nullptr && i.match != match)
                event(i.key, i.match, layer, LayerAction::removes);
        });
        touch(match);
        return records;
    }

    size_t remove_all(std::string_view match, bool below, size_t layer)
    {
        return remove(match, below, layer, [](const Item&) { return true; });
    }

    void touch(std::string_view match)
    {
        touched_.emplace(match);
        for (std::string_view p = parent_key(match); !p.empty(); p = parent_key(p))
            above_touched_.emplace(p);
    }

    size_t event(std::string_view key, std::string_view match, size_t layer, LayerAction action)
    {
        out_.events.push_back({std::string(key), std::string(match), layer, action});
        return out_.events.size() - 1;
    }

    // --- one layer

    void apply(size_t l, const Layer& layer)
    {
        LayerCounts& counts = out_.layers[l];
        // Whether each whiteout finds something, in the view below the
        // layer: not after an opaque folder of the same layer took it.
        std::vector<bool> finds(layer.removals.size());
        // The path as what it removes spells it (letter case folded).
        std::vector<std::string_view> found_as(layer.removals.size());
        for (size_t r = 0; r < layer.removals.size(); ++r) {
            const LayerRemoval& w = layer.removals[r];
            found_as[r] = w.key;
            if (!w.opaque) {
                each(w.match, false, [&](Item& i) {
                    finds[r] = true;
                    found_as[r] = i.key;
                });
                each(w.match, true, [&](Item&) { finds[r] = true; });
            }
        }
        std::unordered_map<std::string, size_t> removed_here;  // path -> its removal event
        for (size_t r = 0; r < layer.removals.size(); ++r) {
            const LayerRemoval& w = layer.removals[r];
            size_t n = 0;
            if (w.opaque) {
                n = remove_all(w.match, true, l) + remove_files_above_and_at(w.match, l);
                keep_folder(w, l);
            } else if (!finds[r]) {
                report_.warning(w.shown, "warning", "removes nothing: no layer below it nor the archive has " +
                                                        printable(w.key));
            } else {
                n = remove_all(w.match, false, l) + remove_all(w.match, true, l);
            }
            counts.removed += n;
            if (n != 0 || (!w.opaque && finds[r]))
                removed_here[w.match] = event(found_as[r], w.match, l, LayerAction::removes);
        }
        // What the layer's files stand in the way of: a folder where a
        // file goes, a file where a folder of the layer goes.
        for (const LayerFile& f : layer.files) {
            size_t n = 0;
            if (base_has_below(f.match) || added_has_below(f.match))
                n += remove_all(f.match, true, l) + remove(f.match, false, l, [](const Item& i) { return !i.is_file(); });
            if (n != 0 && !removed_here.contains(f.match))
                removed_here[f.match] = event(f.key, f.match, l, LayerAction::removes);
            counts.removed += n + remove_files_above(f, l, removed_here);
        }
        for (const LayerFile& f : layer.files)
            set(l, f, removed_here);
    }

    bool added_has_below(std::string_view match) const
    {
        const std::string from = std::string(match) + NAME_SEPARATOR;
        const auto it = added_.lower_bound(from);
        return it != added_.end() && lies_below(it->first, match);
    }

    // The files at the folders above `f`, which the layer makes folders.
    size_t remove_files_above(const LayerFile& f, size_t l, std::unordered_map<std::string, size_t>& removed_here)
    {
        size_t n = 0;
        for (std::string_view p = parent_key(f.match); !p.empty(); p = parent_key(p)) {
            const std::string folder(p);
            if (!tree_.files.contains(folder) && !added_.contains(folder))
                continue;
            const size_t here = remove(folder, false, l, [](const Item& i) { return i.is_file(); });
            if (here != 0 && !removed_here.contains(folder))
                removed_here[folder] = event(f.key.substr(0, folder.size()), folder, l, LayerAction::removes);
            n += here;
        }
        return n;
    }

    size_t remove_files_above_and_at(std::string_view match, size_t l)
    {
        size_t n = 0;
        for (std::string_view p = match; !p.empty(); p = parent_key(p)) {
            const std::string folder(p);
            if (tree_.files.contains(folder) || added_.contains(folder))
                n += remove(folder, false, l, [](const Item& i) { return i.is_file(); });
        }
        return n;
    }

    // An opaque folder stays, though what made it may be gone.
    void keep_folder(const LayerRemoval& w, size_t l)
    {
        if (w.match.empty())
            return;
        bool kept = false;
        each(w.match, false, [&](Item& i) { kept = kept || i.role == RecordRole::folder; });
        if (kept)
            return;
        Item it;
        it.match = w.match;
        it.key = own(spelled(w.key, w.match));
        it.role = RecordRole::folder;
        it.setter = l;
        add_item(std::move(it));
    }

    void set(size_t l, const LayerFile& f, std::unordered_map<std::string, size_t>& removed_here)
    {
        SetInfo s{NO_EVENT, &f, 0};
        const auto removed = removed_here.find(f.match);
        if (Item* below = file_at(f.match)) {
            s.item = size_t(below - items_.data());
            if (below->file != nullptr)
                s.below = below->file;
            else
                s.below_base = below->base;
        } else {
            Item it;
            it.match = f.match;
            it.key = own(spelled(f.key, f.match));
            s.item = add_item(std::move(it));
        }
        const bool replaces = s.below != nullptr || s.below_base != NO_RECORD || removed != removed_here.end();
        Item& it = items_[s.item];
        // Told as the result spells it: with letter case folded, the
        // record's name or the folders the view already has.
        if (removed != removed_here.end()) {
            // Taken away and set by the same layer: it replaces what was there.
            s.event = removed->second;
            out_.events[s.event].action = LayerAction::replaces;
            out_.events[s.event].key = it.key;
        } else {
            s.event = event(it.key, f.match, l, replaces ? LayerAction::replaces : LayerAction::adds);
        }
        it.file = &f;
        it.setter = l;
        it.set = sets_.size();
        sets_.push_back(s);
        touch(f.match);
    }

    std::string_view own(std::string key)
    {
        return owned_.emplace_back(std::move(key));
    }

    size_t add_item(Item it)
    {
        const size_t id = items_.size();
        added_.emplace(it.match, id);
        items_.push_back(std::move(it));
        return id;
    }

    // `key` with the folders the view already has spelled as it has them
    // (only letter case can differ: `match` folds both alike, keeping the
    // length); the others from now on as `key` spells them.
    std::string spelled(const std::string& key, std::string_view match)
    {
        if (!options_.fold_case)
            return key;
        std::string out = key;
        for (size_t cut = match.find(NAME_SEPARATOR); cut != std::string::npos;
             cut = match.find(NAME_SEPARATOR, cut + 1)) {
            const std::string folder(match.substr(0, cut));
            if (const auto base = tree_.folders.find(folder); base != tree_.folders.end()) {
                out.replace(0, cut, base->second);
                continue;
            }
            const auto [it, fresh] = spelling_.try_emplace(folder, out.substr(0, cut));
            if (!fresh)
                out.replace(0, cut, it->second);
        }
        return out;
    }

    // --- the end

    // A blocked record comes through once what blocked it is gone: any
    // record of its path, of a folder above it, or below it taken away
    // or set may be that. Such a record writes nothing now, so it goes.
    void settle_blocked()
    {
        for (Item& i : items_) {
            if (i.base == NO_RECORD || i.role != RecordRole::blocked || !i.alive)
                continue;
            bool touched = touched_.contains(i.match) || above_touched_.contains(i.match);
            for (std::string_view p = parent_key(i.match); !touched && !p.empty(); p = parent_key(p))
                touched = touched_.contains(p);
            if (touched)
                i.alive = false;
        }
    }

    bool compare()
    {
        std::vector<std::pair<ContentRef, ContentRef>> pairs;
        // Per pair: the layer file of its first side, and of its second
        // (none for a base record), to name one that can't be read.
        std::vector<std::pair<const LayerFile*, const LayerFile*>> files;
        const auto base_ref = [&](uint32_t r) { return ContentRef{&stream_, &base_[r], nullptr, nullptr, false}; };
        for (SetInfo& s : sets_) {
            if (s.below == nullptr && s.below_base == NO_RECORD)
                continue;
            s.verdict = pairs.size();
            pairs.emplace_back(s.file->content, s.below != nullptr ? s.below->content : base_ref(s.below_base));
            files.emplace_back(s.file, s.below);
        }
        // A base file set more than once: the last one against the base.
        for (Item& i : items_)
            if (i.alive && i.base != NO_RECORD && i.file != nullptr && sets_[i.set].below_base == NO_RECORD) {
                final_verdict_.emplace(size_t(&i - items_.data()), pairs.size());
                pairs.emplace_back(i.file->content, base_ref(i.base));
                files.emplace_back(i.file, nullptr);
            }
        verdicts_ = compare_contents(pairs, options_.threads);
        bool ok = true;
        for (size_t k = 0; k < pairs.size(); ++k) {
            const ContentVerdict& v = verdicts_[k];
            if (v.failure.what.empty())
                continue;
            const LayerFile* file = v.failed_second ? files[k].second : files[k].first;
            report_.problem(file != nullptr ? file->shown : std::string(), v.failure.what, v.failure.reason);
            ok = false;
        }
        return ok;
    }

    bool same(const SetInfo& s) const { return s.verdict != SIZE_MAX && verdicts_[s.verdict].same; }

    void finish()
    {
        for (const SetInfo& s : sets_) {
            LayerCounts& c = out_.layers[out_.events[s.event].layer];
            if (same(s)) {
                out_.events[s.event].action = LayerAction::same;
                ++c.same;
            } else if (out_.events[s.event].action == LayerAction::replaces) {
                ++c.replaced;
            } else {
                ++c.added;
            }
        }
        out_.fate.assign(base_.size(), BaseFate::keep);
        // Records that add nothing stay, unless a pattern took them.
        for (size_t r = 0; r < base_.size() && r < gone_.size(); ++r)
            if (gone_[r])
                out_.fate[r] = BaseFate::remove;
        out_.replacement.assign(base_.size(), nullptr);
        out_.replaced_by.assign(base_.size(), 0);
        RecordNaming naming(options_.names);
        for (size_t id = 0; id < items_.size(); ++id) {
            const Item& i = items_[id];
            if (i.base != NO_RECORD) {
                if (!i.alive)
                    out_.fate[i.base] = BaseFate::remove;
                else if (i.file != nullptr && settles_to_base(id, i))
                    ++out_.unchanged;
                else if (i.file != nullptr) {
                    out_.fate[i.base] = BaseFate::replace;
                    out_.replacement[i.base] = i.file;
                    out_.replaced_by[i.base] = i.setter;
                }
            } else if (i.alive && i.file != nullptr) {
                out_.added.push_back({name_of(naming, i.key, i.file->key == i.key ? &i.file->name : nullptr, false),
                                      i.file, i.setter});
            } else if (i.alive && !holds_anything(i)) {
                out_.added.push_back({name_of(naming, i.key, nullptr, true), nullptr, i.setter});
            }
        }
        std::sort(out_.added.begin(), out_.added.end(),
                  [](const StackedRecord& a, const StackedRecord& b) { return a.name < b.name; });
        std::stable_sort(out_.events.begin(), out_.events.end(),
                         [](const PathEvent& a, const PathEvent& b) { return a.match < b.match; });
    }

    // Whether the bytes a layer set on base item `i` are the record's own.
    bool settles_to_base(size_t id, const Item& i) const
    {
        const SetInfo& s = sets_[i.set];
        if (s.below_base != NO_RECORD)
            return same(s);
        const auto it = final_verdict_.find(id);
        return it != final_verdict_.end() && verdicts_[it->second].same;
    }

    // A kept folder is a record only when nothing else makes it.
    bool holds_anything(const Item& folder)
    {
        bool made = false;
        each(folder.match, true, [&](Item&) { made = true; });
        each(folder.match, false, [&](Item& i) { made = made || (i.base != NO_RECORD && i.role == RecordRole::folder); });
        return made;
    }

    // The record name of an added path: the layer's own, unless the view
    // spelled a folder of it otherwise.
    static std::string name_of(RecordNaming& naming, std::string_view key, const std::string* own, bool folder)
    {
        if (own != nullptr)
            return *own;
        std::vector<std::string> components;
        for (size_t at = 0;;) {
            const size_t cut = key.find(NAME_SEPARATOR, at);
            components.emplace_back(key.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at));
            if (cut == std::string_view::npos)
                break;
            at = cut + 1;
        }
        std::string name;
        if (!naming.name(components, folder, name).refusal.empty())
            name = std::string(key) + (folder ? std::string(1, NAME_SEPARATOR) : std::string());
        return name;
    }

    const ArchiveStream& stream_;
    std::span<const DirectoryRecord> base_;
    const StackOptions& options_;
    PackReport& report_;
    Stack& out_;
    // What the base's extraction makes; its keys move into the items.
    ExtractedTree tree_;

    std::vector<bool> gone_;
    std::vector<Item> items_;
    std::vector<size_t> base_item_;  // per base record: its item
    bool indexed_ = false;
    std::vector<size_t> by_match_;   // the base's items, in order of match
    std::multimap<std::string, size_t, std::less<>> added_;
    std::unordered_set<std::string_view> blocked_at_;
    std::unordered_map<std::string, std::string> spelling_;  // a folder layers added: match -> key
    std::set<std::string, std::less<>> touched_;
    std::set<std::string, std::less<>> above_touched_;
    std::deque<std::string> owned_;  // the keys of items that no layer names so
    std::vector<SetInfo> sets_;
    std::vector<ContentVerdict> verdicts_;
    std::unordered_map<size_t, size_t> final_verdict_;  // item -> its comparison with its base record
};

}  // namespace

const char* action_name(LayerAction action)
{
    switch (action) {
    case LayerAction::adds:
        return "adds";
    case LayerAction::replaces:
        return "replaces";
    case LayerAction::removes:
        return "removes";
    case LayerAction::same:
        return "same bytes as below";
    }
    return "?";
}

bool stack_layers(const ArchiveStream& base_stream, std::span<const DirectoryRecord> base, std::vector<bool> gone,
                  std::span<const std::unique_ptr<Layer>> layers, const StackOptions& options, PackReport& report,
                  Stack& out)
{
    out = {};
    return Stacker(base_stream, base, options, report, out).run(std::move(gone), layers);
}

}  // namespace db0
