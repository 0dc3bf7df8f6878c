#include "extract/parallel_extraction.h"

#include <algorithm>
#include <bitset>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "extract/write_order.h"
#include "extract/extraction_context.h"
#include "common/thread_shortfall.h"
#include "common/worker_pool.h"

namespace db0 {

namespace {

// A batch is a run of records in one folder, cut at this many records or
// this many file bytes: small enough to spread the work, large enough that
// handing it on costs little against writing it. Keeping a batch to one
// folder keeps the workers in different folders: creating a file locks its
// folder, and workers filling the same folder wait for each other there.
constexpr size_t BATCH_RECORDS = 256;
constexpr uint64_t BATCH_BYTES = uint64_t(32) << 20;
// Batches handed on but not yet reported, per worker: keeps the progress
// lines close to the files being written.
constexpr size_t BATCHES_AHEAD_PER_WORKER = 4;

// A report call held back: a problem, a warning when `warning` is set, or
// a kept file when `kept` is set.
struct Problem {
    size_t record;  // index into the batch
    std::string subject, what, reason;
    const DirectoryRecord* kept = nullptr;
    bool warning = false;
};

struct Batch {
    std::span<const DirectoryRecord> records;
    std::bitset<BATCH_RECORDS> skip;           // the refused records
    // Records that memory ran out for: one problem each, after the
    // record's others. Flags, so that noting one needs no memory.
    std::bitset<BATCH_RECORDS> out_of_memory;
    // The records whose extraction is over, and which of them failed:
    // told after their problems.
    std::bitset<BATCH_RECORDS> over;
    std::bitset<BATCH_RECORDS> failed;
    std::vector<Problem> problems;  // in the order they happened, per record
    bool done = false;
    Batch* next_in_queue = nullptr;  // handing on a batch allocates nothing
    uint64_t first_byte = 0;         // of the archive that it reads
};

// The lowest archive offset that the batch's records read, or 0 when they
// read nothing (such a batch costs nothing and may go first).
uint64_t first_byte_read(const Batch& batch)
{
    uint64_t first = UINT64_MAX;
    for (size_t i = 0; i < batch.records.size(); ++i) {
        const DirectoryRecord& rec = batch.records[i];
        if (!batch.skip[i] && rec.stored_size != 0 && rec.data_offset < first)
            first = rec.data_offset;
    }
    return first == UINT64_MAX ? 0 : first;
}

void note_over(Batch& batch, size_t record, bool failed)
{
    batch.over.set(record);
    batch.failed.set(record, failed);
}

// Keeps the problems of one batch; the progress lines are the
// coordinator's, so a worker never reports one.
class BatchReport final : public ExtractionReport {
public:
    void begin(Batch& batch) { batch_ = &batch; }
    void at(size_t record) { record_ = record; }
    void record_started(const DirectoryRecord&) override {}
    void problem(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        batch_->problems.push_back({record_, std::string(subject), std::string(what), std::string(reason)});
    }
    void file_kept(const DirectoryRecord& record) override
    {
        // `record` is one of the run's records, which outlive the batch.
        batch_->problems.push_back({record_, {}, {}, {}, &record});
    }
    void warning(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        batch_->problems.push_back(
            {record_, std::string(subject), std::string(what), std::string(reason), nullptr, true});
    }
    void record_over(const DirectoryRecord&, bool failed) override { note_over(*batch_, record_, failed); }

private:
    Batch* batch_ = nullptr;
    size_t record_ = 0;
};

// The coordinator's report: progress lines go straight on, problems into
// the batch being made, behind those of the records before it.
class CoordinatorReport final : public ExtractionReport {
public:
    explicit CoordinatorReport(ExtractionReport& out) : out_(out) {}
    void hold(Batch* batch, size_t record)
    {
        batch_ = batch;
        record_ = record;
    }
    void record_started(const DirectoryRecord& record) override { out_.record_started(record); }
    void file_kept(const DirectoryRecord& record) override { out_.file_kept(record); }
    void problem(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        if (batch_ == nullptr)
            out_.problem(subject, what, reason);
        else
            batch_->problems.push_back({record_, std::string(subject), std::string(what), std::string(reason)});
    }
    void warning(std::string_view subject, std::string_view what, std::string_view reason) override
    {
        if (batch_ == nullptr)
            out_.warning(subject, what, reason);
        else
            batch_->problems.push_back(
                {record_, std::string(subject), std::string(what), std::string(reason), nullptr, true});
    }
    void record_over(const DirectoryRecord& record, bool failed) override
    {
        if (batch_ == nullptr)
            out_.record_over(record, failed);
        else
            note_over(*batch_, record_, failed);
    }

private:
    ExtractionReport& out_;
    Batch* batch_ = nullptr;
    size_t record_ = 0;
};

// What of `options` a record's extraction reads from its context.
void take_options(ExtractionContext& cx, const ExtractOptions& options)
{
    cx.keep = options.keep;
    cx.dry_run = options.dry_run;
}

// The workers that write the batches handed on to them.
class BatchWorkers {
public:
    // Starts up to `workers` threads; started() tells how many,
    // start_error() why not more.
    BatchWorkers(const ArchiveStream& archive, const ExtractOptions& options, const platform::Folder& start_dir,
                 const platform::Folder& root, unsigned workers)
        : threads_(workers, [&] {
              int error = 0;
              return [this, &archive, &options, &start_dir, own_root = root.duplicate(error)]() mutable {
                  work(archive, options, start_dir, std::move(own_root));
              };
          })
    {
    }
    unsigned started() const { return threads_.started(); }
    int start_error() const { return threads_.start_error(); }
    bool none_started() const { return threads_.caller_works_alone(); }
    ~BatchWorkers()
    {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        work_ready_.notify_all();
    }

    // Queues `batch` behind the waiting batches that read from a lower or
    // equal offset: workers take them lowest offset first. That changes
    // nothing that is seen, as every waiting batch has had its progress
    // lines, problems are reported per batch in directory order, and no two
    // records of such a run touch one path. Where a directory lists the
    // records in another order than their bytes, it keeps the reads going
    // front to back through the archive, which the kernel reads ahead for.
    void hand_on(Batch& batch)
    {
        {
            std::lock_guard lock(mutex_);
            if (queue_tail_ == nullptr || queue_tail_->first_byte <= batch.first_byte) {
                (queue_tail_ != nullptr ? queue_tail_->next_in_queue : queue_head_) = &batch;
                queue_tail_ = &batch;
            } else {
                // Out of order: a walk over the few batches waiting.
                Batch** at = &queue_head_;
                while ((*at)->first_byte <= batch.first_byte)
                    at = &(*at)->next_in_queue;
                batch.next_in_queue = *at;
                *at = &batch;
            }
        }
        work_ready_.notify_one();
    }
    void wait_until_done(const Batch& batch)
    {
        std::unique_lock lock(mutex_);
        batch_done_.wait(lock, [&] { return batch.done; });
    }
    bool is_done(const Batch& batch)
    {
        std::lock_guard lock(mutex_);
        return batch.done;
    }

private:
    void work(const ArchiveStream& archive, const ExtractOptions& options, const platform::Folder& start_dir,
              platform::Folder root)
    {
        BatchReport report;
        ExtractionContext cx(archive, report, start_dir, options.names);
        take_options(cx, options);
        // Without its own copy of "gamedata" a worker would look it up by
        // name again; the copy is the folder the coordinator made.
        if (root.valid())
            cx.output.adopt_root(std::move(root));
        for (;;) {
            Batch* batch = nullptr;
            {
                std::unique_lock lock(mutex_);
                work_ready_.wait(lock, [&] { return closing_ || queue_head_ != nullptr; });
                if (queue_head_ == nullptr)
                    return;
                batch = queue_head_;
                queue_head_ = batch->next_in_queue;
                if (queue_head_ == nullptr)
                    queue_tail_ = nullptr;
            }
            report.begin(*batch);
            for (size_t i = 0; i < batch->records.size(); ++i) {
                if (batch->skip[i])
                    continue;
                report.at(i);
                try {
                    write_record_over(cx, batch->records[i]);
                } catch (const std::bad_alloc&) {
                    batch->out_of_memory.set(i);
                }
            }
            {
                std::lock_guard lock(mutex_);
                batch->done = true;
            }
            batch_done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable batch_done_;
    Batch* queue_head_ = nullptr;
    Batch* queue_tail_ = nullptr;
    bool closing_ = false;
    // Last, so that its threads are joined before anything they use goes.
    WorkerPool threads_;
};

// The name up to its last separator: equal for records of one folder.
std::string_view folder_part(std::string_view name)
{
    const size_t sep = name.rfind(NAME_SEPARATOR);
    return sep == std::string_view::npos ? std::string_view{} : name.substr(0, sep);
}

void report_problems(Batch& batch, ExtractionReport& report)
{
    // Each record's problems in the order they came; the coordinator's came
    // first for its records, so a stable sort keeps the one-thread order.
    // (It makes do without its buffer when memory is short.)
    std::stable_sort(batch.problems.begin(), batch.problems.end(),
                     [](const Problem& a, const Problem& b) { return a.record < b.record; });
    size_t next = 0;
    for (size_t r = 0; r < batch.records.size(); ++r) {
        for (; next < batch.problems.size() && batch.problems[next].record == r; ++next) {
            const Problem& p = batch.problems[next];
            if (p.kept != nullptr)
                report.file_kept(*p.kept);
            else if (p.warning)
                report.warning(p.subject, p.what, p.reason);
            else
                report.problem(p.subject, p.what, p.reason);
        }
        if (batch.out_of_memory[r])
            report_out_of_memory(report, batch.records[r]);
        if (batch.over[r] || batch.out_of_memory[r])
            report.record_over(batch.records[r], batch.failed[r] || batch.out_of_memory[r]);
    }
    batch.problems.clear();
}

// start_record and write_record for the coordinator, which must not stop
// where memory runs short for one record.
bool start_on_coordinator(ExtractionContext& cx, const DirectoryRecord& rec)
{
    try {
        return start_record(cx, rec);
    } catch (const std::bad_alloc&) {
        report_out_of_memory(cx.report, rec);
        cx.report.record_over(rec, true);
        return false;
    }
}

void write_on_coordinator(ExtractionContext& cx, const DirectoryRecord& rec)
{
    try {
        write_record_over(cx, rec);
    } catch (const std::bad_alloc&) {
        report_out_of_memory(cx.report, rec);
        cx.report.record_over(rec, true);
    }
}

}  // namespace

void extract_records(const ArchiveStream& archive, const ExtractOptions& options, const platform::Folder& start_dir,
                     unsigned workers, std::span<const DirectoryRecord> records, ExtractionReport& report)
{
    const std::string_view archive_name = options.archive;
    CoordinatorReport coordinator_report(report);
    ExtractionContext cx(archive, coordinator_report, start_dir, options.names);
    take_options(cx, options);
    // The one-thread run from records[from] on; records[from] has had its
    // start already when `started` is set.
    const auto one_by_one = [&](size_t from, bool started) {
        coordinator_report.hold(nullptr, 0);
        if (started)
            write_on_coordinator(cx, records[from++]);
        for (const DirectoryRecord& rec : records.subspan(from))
            extract_record(cx, rec);
    };

    // Up to the first record that gets as far as its progress line, and
    // with it "gamedata", the run is the one-thread run.
    size_t first = 0;
    while (first < records.size() && !start_on_coordinator(cx, records[first]))
        ++first;
    if (first == records.size())
        return;
    int error = 0;
    const platform::Folder* root = cx.output.root(error);
    bool side_by_side = workers > 1 && root != nullptr && platform::folder_holds_nothing(*root);
    try {
        side_by_side = side_by_side && order_free(records.subspan(first), options.names);
    } catch (const std::bad_alloc&) {
        report.warning(archive_name, "warning", SHORT_OF_MEMORY_FOR_THREADS);
        side_by_side = false;
    }
    if (!side_by_side)
        return one_by_one(first, true);

    BatchWorkers pool(archive, options, start_dir, *root, workers);
    if (pool.started() < workers)
        report.warning(archive_name, "warning", thread_shortfall(pool.started(), workers, pool.start_error()));
    if (pool.none_started())
        return one_by_one(first, true);
    // (A deque takes memory as soon as it is made.)
    std::optional<std::deque<std::unique_ptr<Batch>>> batches;
    try {
        batches.emplace();
    } catch (const std::bad_alloc&) {
        report.warning(archive_name, "warning", SHORT_OF_MEMORY_FOR_THREADS);
        return one_by_one(first, true);
    }
    auto& in_flight = *batches;
    const size_t ahead = size_t(workers) * BATCHES_AHEAD_PER_WORKER;
    // Reports the finished batches at the front; with `keep_at_most`, first
    // waits for the oldest ones until no more than that many are left.
    auto report_finished = [&](size_t keep_at_most) {
        while (!in_flight.empty()) {
            Batch& front = *in_flight.front();
            if (in_flight.size() > keep_at_most)
                pool.wait_until_done(front);
            else if (!pool.is_done(front))
                return;
            report_problems(front, report);
            in_flight.pop_front();
        }
    };

    // records[first] has had its progress line; every later record gets
    // its own here, in order, before its batch is handed on. A refused
    // record stays in its batch, marked, so that problems keep their order.
    size_t i = first;
    while (i < records.size()) {
        Batch* batch = nullptr;
        try {
            in_flight.push_back(std::make_unique<Batch>());
            batch = in_flight.back().get();
        } catch (const std::bad_alloc&) {
            // Nothing of records[i] on has been handed on: once the batches
            // before them are reported, they go one after another.
            report_finished(0);
            report.warning(archive_name, "warning", SHORT_OF_MEMORY_FOR_THREADS);
            return one_by_one(i, i == first);
        }
        const size_t begin = i;
        uint64_t bytes = 0;
        for (; i < records.size() && i - begin < BATCH_RECORDS && bytes < BATCH_BYTES; ++i) {
            if (i != begin && folder_part(records[i].name) != folder_part(records[i - 1].name))
                break;
            coordinator_report.hold(batch, i - begin);
            if (i != first) {
                try {
                    if (!start_record(cx, records[i]))
                        batch->skip.set(i - begin);
                } catch (const std::bad_alloc&) {
                    batch->skip.set(i - begin);
                    batch->out_of_memory.set(i - begin);
                }
            }
            bytes += records[i].file_size;
        }
        coordinator_report.hold(nullptr, 0);
        batch->records = records.subspan(begin, i - begin);
        batch->first_byte = first_byte_read(*batch);
        pool.hand_on(*batch);
        report_finished(ahead);
    }
    report_finished(0);
}

}  // namespace db0
