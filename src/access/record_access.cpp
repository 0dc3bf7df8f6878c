/*
 * Finds records of an open archive by output path and reads their bytes at given offsets.
 * open_records loads the record list; place_record turns a record's name into an output path or a
 * refusal, and both readers consult it before they touch data. RecordReading serves random access
 * to many records and shares expanded ones through a cache, while RecordStream reads one record
 * onward from position_. Stored records are read straight from the archive, with zeros for what it
 * lacks; compressed ones are expanded into memory whole, or in pieces when a stream allows it.
 * Problems are collected in RecordTrouble beside the bytes.
 */
#include "access/record_access.h"

#include <cstring>

#include "format/record_contents.h"
#include "lzo1x/lzo1x.h"
#include "textout/diagnostics.h"

namespace db0 {

namespace {

}  // namespace

// Decides where extraction would put a record, in three outcomes: data_offset 0 returns before the
// name is even decoded, a refused name returns with its verdict and an empty path, and a passed
// one gets a path with its output kind set to file or folder.
RecordEntry place_record(const DirectoryRecord& record, NameDecoder& names)
{
    RecordEntry e;
    e.record = record;
    if (e.record.data_offset == 0)
        return e;
    RecordPath split;
    const NameReading reading = read_name(names, e.record.name, split);
    e.verdict = reading.verdict;
    e.fallback = reading.fallback;
    if (reading.verdict != NameVerdict::ok)
        return e;
    // Folders are joined with a slash after each one, so the file name can be appended directly.
    // With no file name the last slash is dropped: folders a and b give "a/b/", then "a/b". No
    // folders and no file leave the path empty.
    for (const std::string_view folder : split.folders) {
        e.path += folder;
        e.path += '/';
    }
    if (split.file.empty()) {
        if (!e.path.empty())
            e.path.pop_back();
        e.output = RecordOutput::folder;
        return e;
    }
    e.path += split.file;
    e.output = RecordOutput::file;
    return e;
}

namespace {

// What the archive holds of a stored record's bytes, as it was opened.
uint64_t stored_held(const ArchiveRecords& r, const DirectoryRecord& rec)
{
    // The comparison comes before the subtraction because these are unsigned: a data_offset past
    // the archive's end must give 0, not a huge number. With 1000 archive bytes, data_offset 900
    // and file_size 300, 100 bytes are held.
    const uint64_t held_max = r.archive_bytes > rec.data_offset ? r.archive_bytes - rec.data_offset : 0;
    return held_max < rec.file_size ? held_max : rec.file_size;
}

// Reads `size` bytes of a stored record at `offset` (within file_size):
// the part the archive holds, then zeros. A read error leaves the rest
// zeros too; it is reported once, with what the record met.
void read_stored(const ArchiveRecords& r, const DirectoryRecord& rec, uint64_t offset, uint8_t* out, size_t size,
                 RecordTrouble* trouble)
{
    const uint64_t held = stored_held(r, rec);
    // Splits the read at the end of the held bytes. With 100 held, offset 80 and size 50, 20 bytes
    // come from the file and 30 are zeros; at offset 100 or beyond nothing is read.
    size_t from_file = offset < held ? size_t(held - offset < size ? held - offset : size) : 0;
    if (from_file != 0) {
        const ReadResult got = r.archive.stream.read_at(uint64_t(rec.data_offset) + offset, out, from_file);
        if (got.got < from_file && trouble != nullptr) {
            trouble->problems.push_back({std::string(rec.name), "reading stored bytes",
                                         cut_short_reason({size_t(offset + got.got), got.error}, rec.file_size)});
            if (trouble->read_error == 0)
                trouble->read_error = got.error;
        }
        // After a short read the zeros must start where the read stopped, so that the caller's
        // buffer never keeps stale bytes.
        from_file = got.got;
    }
    std::memset(out + from_file, 0, size - from_file);
}

// What a stored record meets whatever part of it is read: the end of the
// archive before its end.
RecordTrouble stored_trouble(const ArchiveRecords& r, const DirectoryRecord& rec)
{
    RecordTrouble t;
    const uint64_t held = stored_held(r, rec);
    if (held < rec.file_size)
        t.problems.push_back({std::string(rec.name), "reading stored bytes",
                              cut_short_reason({size_t(held), 0}, rec.file_size)});
    return t;
}

// Expands an LZO1X record into memory from `room_for`, with what it met.
int64_t expand_into(const ArchiveRecords& r, const DirectoryRecord& rec, HeapBuffer& input,
                    const OutputRoom& room_for, RecordTrouble& trouble)
{
    // Problems and failure are separate: a record can report problems and still expand, so callers
    // must look at both. A negative length is the only sign of failure.
    const int64_t length = expand_record_into(r.archive.stream, r.archive_bytes, rec, input, room_for,
                                              [&](std::string_view what, std::string reason) {
                                                  trouble.problems.push_back(
                                                      {std::string(rec.name), std::string(what), std::move(reason)});
                                              });
    trouble.failed = length < 0;
    return length;
}

}  // namespace

// Builds the path index on the first call; call_once makes concurrent first callers wait for that
// one build. Only records that extraction writes as files are indexed, so a folder's path or a
// refused name gives nullopt.
std::optional<size_t> ArchiveRecords::find(std::string_view path) const
{
    std::call_once(indexed_, [&] {
        NameDecoder decoder(names);
        paths_.resize(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            RecordEntry e = place_record(records[i], decoder);
            if (e.output == RecordOutput::file)
                paths_[i] = std::move(e.path);
        }
        // Once every path is in place: the keys view them.
        by_path_.reserve(records.size());
        // Going in index order, a later record with the same path replaces the earlier one, so the
        // last duplicate is the one found.
        for (size_t i = 0; i < records.size(); ++i)
            if (!paths_[i].empty())
                by_path_[paths_[i]] = i;
    });
    const auto it = by_path_.find(path);
    if (it == by_path_.end())
        return std::nullopt;
    return it->second;
}

// Returns null when the archive can't be opened. Problems in the listing do not prevent opening:
// they are appended after the archive's own, and the records that were listed are kept.
std::unique_ptr<ArchiveRecords> open_records(const platform::Folder& dir, const std::string& path, Codepage names,
                                             int& error)
{
    auto out = std::make_unique<ArchiveRecords>();
    if (!open_archive(dir, path, out->archive, error))
        return nullptr;
    out->names = names;
    out->archive_bytes = out->archive.file_bytes;
    out->problems = out->archive.problems;
    Listing listing = list_records(out->archive);
    out->problems.insert(out->problems.end(), listing.problems.begin(), listing.problems.end());
    out->records = std::move(listing.records);
    return out;
}

// Expects an entry whose output is not a file. data_offset is tested first because place_record
// returns before setting a verdict for such a record; whatever passes both tests has a name made
// of folders only.
Finding not_extracted(const RecordEntry& entry)
{
    const std::string name(entry.record.name);
    if (entry.record.data_offset == 0)
        return {name, "reading the record", "never extracted (its data_offset is 0)"};
    if (entry.verdict != NameVerdict::ok)
        return {name, "refused", describe(entry.verdict)};
    return {name, "reading the record", "extraction writes no file for it, only folders"};
}

// names_ is built from the member records_, since the parameter has been moved from by then;
// records_ must therefore stay declared before names_.
RecordReading::RecordReading(std::shared_ptr<const ArchiveRecords> records, uint64_t cache_bytes)
    : records_(std::move(records)), names_(records_->names), cache_(cache_bytes)
{
    lzo1x_init();
}

// Gives the header's file_size until an expansion has shown another length, so the answer can
// change after a read.
uint64_t RecordReading::length(size_t index) const
{
    const auto it = lengths_.find(index);
    return it != lengths_.end() ? it->second : records_->records[index].file_size;
}

// Returns the record's whole expansion, from the one large record held aside, from the cache, or
// by expanding it now. Failures come back as an entry with failed set, with the details in met_.
RecordCache::Entry RecordReading::expanded(size_t index)
{
    if (index == large_index_)
        return large_;
    const DirectoryRecord& rec = records_->records[index];
    RecordTrouble met;
    std::shared_ptr<ExpandedRecord> large;
    RecordCache::Entry e = cache_.get(uint32_t(index), [&](const RecordCache::Reserve& reserve) {
        ExpandedRecord out;
        bool over_budget = false;
        const int64_t length = expand_into(
            *records_, rec, input_,
            [&](size_t room) -> uint8_t* {
                // A refused reservation does not stop the expansion: it is only noted, and memory
                // is allocated anyway so the result can be held outside the cache.
                over_budget = !reserve(room);
                out.bytes = HeapBuffer::allocate(room);
                return out.bytes.failed() ? nullptr : out.bytes.data();
            },
            met);
        out.failed = length < 0;
        out.length = out.failed ? 0 : uint64_t(length);
        if (!over_budget || out.failed)
            return out;
        // Larger than the whole cache: held here instead, and the cache
        // told of a failure, which it does not keep.
        large = std::make_shared<ExpandedRecord>(std::move(out));
        ExpandedRecord none;
        none.failed = true;
        return none;
    });
    // Only one large record is held at a time, so the next one replaces it. The failed entry that
    // the cache returned is replaced here too, or the caller would see a failure that did not
    // happen.
    if (large) {
        large_index_ = index;
        large_ = large;
        e = large_;
    }
    // Remembered by index because a later read may find the bytes already expanded and must still
    // report what the expansion met.
    if (!met.problems.empty() || met.failed)
        met_[index] = std::move(met);
    if (!e->failed && e->length != rec.file_size)
        lengths_[index] = e->length;
    return e;
}

size_t RecordReading::read(size_t index, uint64_t offset, uint8_t* out, size_t size, RecordTrouble& trouble)
{
    // Successive reads of one record reuse its decoded name and path instead of placing it again.
    if (placed_index_ != index) {
        placed_ = place_record(records_->records[index], names_);
        placed_index_ = index;
    }
    const RecordEntry& entry = placed_;
    if (entry.output != RecordOutput::file) {
        trouble.problems.push_back(not_extracted(entry));
        trouble.failed = true;
        return 0;
    }
    const DirectoryRecord& rec = entry.record;
    if (rec.is_stored()) {
        const RecordTrouble met = stored_trouble(*records_, rec);
        trouble.problems.insert(trouble.problems.end(), met.problems.begin(), met.problems.end());
        if (offset >= rec.file_size)
            return 0;
        const size_t want = size_t(size < rec.file_size - offset ? size : rec.file_size - offset);
        read_stored(*records_, rec, offset, out, want, &trouble);
        return want;
    }
    // Skips the cache when one read covers the whole record and nothing about it is known yet. The
    // expansion is not kept, so a later read has to expand again; a record already in met_ goes
    // through expanded() instead.
    if (offset == 0 && size >= rec.file_size && index != large_index_ && met_.count(index) == 0 &&
        !cache_.holds(uint32_t(index))) {
        // The whole file, read once: expanded where it goes.
        RecordTrouble met;
        // The caller's buffer is lent only if the room asked for fits in it, since the expansion
        // may need more than file_size suggests.
        const int64_t length = expand_into(
            *records_, rec, input_, [&](size_t room) { return room <= size ? out : nullptr; }, met);
        if (!met.problems.empty() || met.failed)
            met_[index] = met;
        trouble.problems.insert(trouble.problems.end(), met.problems.begin(), met.problems.end());
        trouble.failed = trouble.failed || met.failed;
        if (length >= 0 && uint64_t(length) != rec.file_size)
            lengths_[index] = uint64_t(length);
        return length < 0 ? 0 : size_t(length);
    }
    const RecordCache::Entry e = expanded(index);
    if (const auto it = met_.find(index); it != met_.end()) {
        trouble.problems.insert(trouble.problems.end(), it->second.problems.begin(), it->second.problems.end());
        trouble.failed = trouble.failed || it->second.failed;
    }
    if (e->failed) {
        trouble.failed = true;
        return 0;
    }
    if (offset >= e->length)
        return 0;
    // Bounded by the expansion's real length, not file_size, so a record that came out shorter
    // ends early.
    const size_t want = size_t(size < e->length - offset ? size : e->length - offset);
    std::memcpy(out, e->bytes.data() + offset, want);
    return want;
}

RecordStream::RecordStream(std::shared_ptr<const ArchiveRecords> records, size_t index, NameDecoder* names,
                           LargeRecords large)
    : records_(std::move(records)), index_(index), length_(records_->records[index].file_size)
{
    // A caller's decoder is used only during construction, so it need not outlive the stream.
    if (names != nullptr) {
        entry_ = place_record(records_->records[index], *names);
    } else {
        NameDecoder own(records_->names);
        entry_ = place_record(records_->records[index], own);
    }
    lzo1x_init();
    if (large == LargeRecords::as_stream && entry_.output == RecordOutput::file &&
        expands_as_stream(entry_.record, records_->archive_bytes))
        streamed_ = std::make_unique<Streamed>();
}

// Expands just the part being read, without holding the whole record. Needs position_ below
// file_size, which read() checks first, or the subtraction for `want` would wrap. False means the
// caller must fall back to whole expansion.
bool RecordStream::read_streamed(uint8_t* out, size_t size, size_t& got)
{
    Streamed& s = *streamed_;
    const DirectoryRecord& rec = entry_.record;
    if (!s.buffers.ready())
        return false;
    // The expansion only runs forward, so going back means starting over from the record's first
    // byte. If 100 bytes were handed on and position_ is 40, a new stream expands 40 bytes into
    // nothing before the read proper.
    if (!s.stream || position_ < s.stream->handed_on()) {
        s.stream.emplace(rec.stored_size, rec.file_size, s.buffers.window(), s.buffers.input());
        s.next_byte = rec.data_offset;
    }
    // A read comes up short only at an error: the archive holds the block.
    const Lzo1xStream::Source source = [&](uint8_t* dst, size_t room) {
        const ReadResult r = records_->archive.stream.read_at(s.next_byte, dst, room);
        s.next_byte += r.got;
        return r.got;
    };
    // Seeking forward: the bytes before position_ are expanded and dropped.
    s.stream->run(source, [](const uint8_t*, size_t) {}, position_);
    got = 0;
    const uint64_t want = size < rec.file_size - position_ ? size : rec.file_size - position_;
    const Lzo1xStream::Status status = s.stream->run(
        source,
        [&](const uint8_t* data, size_t len) {
            std::memcpy(out + got, data, len);
            got += len;
        },
        position_ + want);
    return status != Lzo1xStream::Status::declined;
}

// Reads on from position_ and advances it by what was returned. told_ keeps a refusal or a
// truncated archive from being reported again on later calls.
size_t RecordStream::read(uint8_t* out, size_t size, RecordTrouble& trouble)
{
    const RecordEntry& entry = entry_;
    const DirectoryRecord& rec = entry.record;
    if (entry.output != RecordOutput::file) {
        if (!told_)
            trouble.problems.push_back(not_extracted(entry));
        told_ = true;
        trouble.failed = true;
        return 0;
    }
    if (rec.is_stored()) {
        if (!told_) {
            const RecordTrouble met = stored_trouble(*records_, rec);
            trouble.problems.insert(trouble.problems.end(), met.problems.begin(), met.problems.end());
            told_ = true;
        }
        if (position_ >= rec.file_size)
            return 0;
        const size_t want = size_t(size < rec.file_size - position_ ? size : rec.file_size - position_);
        read_stored(*records_, rec, position_, out, want, &trouble);
        position_ += want;
        return want;
    }
    if (streamed_ != nullptr) {
        if (position_ >= rec.file_size)
            return 0;
        size_t got = 0;
        // position_ moves only on success. After a decline it still marks the start of this read,
        // so the whole expansion below overwrites anything already put in `out`.
        if (read_streamed(out, size, got)) {
            position_ += got;
            return got;
        }
        // The bytes it handed on are the whole expansion's too: the reads
        // go on from the same place in it.
        streamed_.reset();
    }
    if (!expanded_) {
        // Set before the attempt, so a failed expansion is not repeated: length_ becomes 0 and
        // later reads return 0.
        expanded_ = true;
        told_ = true;
        const int64_t length = expand_into(
            *records_, rec, input_,
            [&](size_t room) { return bytes_.reserve_discard(room) ? bytes_.data() : nullptr; }, trouble);
        // The compressed input serves this one expansion only; later reads copy from bytes_.
        input_ = HeapBuffer();
        length_ = length < 0 ? 0 : uint64_t(length);
        if (length < 0)
            return 0;
    }
    if (position_ >= length_)
        return 0;
    const size_t want = size_t(size < length_ - position_ ? size : length_ - position_);
    std::memcpy(out, bytes_.data() + position_, want);
    position_ += want;
    return want;
}

}  // namespace db0
