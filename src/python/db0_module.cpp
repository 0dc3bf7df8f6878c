// db0._db0: libdb0's C API for Python, the few calls that db0/__init__.py
// builds the module's classes on. The GIL is released around every call
// that reads, expands or writes; a callback takes it back for the Python
// code it runs. Failures raise the db0.Error subclass of their status,
// with the library's message.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db0.h"

namespace py = pybind11;

namespace {

// Text from the library as str: UTF-8, with the bytes of names that are
// not as surrogate escapes (Python's way back to the same bytes).
py::str text(const char* s, size_t size)
{
    PyObject* o = PyUnicode_DecodeUTF8(s, Py_ssize_t(size), "surrogateescape");
    if (o == nullptr)
        throw py::error_already_set();
    // The decoder returned a new reference; stealing takes it over, where borrowing would add a
    // count and leak the string.
    return py::reinterpret_steal<py::str>(o);
}
py::str text(const std::string& s)
{
    return text(s.data(), s.size());
}

// The exception class db0._errors names for a status.
py::object error_class(db0_status status)
{
    // Indexed by the status's numeric value, so the order here must follow db0_status. A value
    // past the ten names, 12 for example, falls back to entry 0, "Error".
    static const char* const names[] = {"Error",         "ArgumentError",  "FileError",
                                        "DamagedError",  "NotFoundError",  "NoMemoryError",
                                        "CancelledError", "RefusedError",  "FailedError",
                                        "NotArchiveError"};
    const size_t i = size_t(status) < sizeof names / sizeof names[0] ? size_t(status) : 0;
    return py::module_::import("db0._errors").attr(names[i]);
}

// Raises what `error` holds; frees it either way.
[[noreturn]] void raise(db0_status status, db0_error* error)
{
    // Copied into a string of its own, because the text may belong to `error`, which is freed on
    // the next line. Freeing before the Python calls also means that a failing import in
    // error_class can't leak it.
    std::string message = error != nullptr ? db0_error_message(error) : db0_status_text(status);
    db0_error_free(error);
    PyErr_SetObject(error_class(status).ptr(), text(message).ptr());
    throw py::error_already_set();
}

// `error` by reference: in check(call(&error), error) it is read once the
// call has set it.
void check(db0_status status, db0_error*& error)
{
    if (status != DB0_OK)
        raise(status, error);
}

// The Python callables of one call, and the first exception one raised,
// which the call raises once it has returned.
struct Callbacks {
    // Either callable may be None; install() then leaves the library's callback as the options'
    // initialiser set it.
    py::object progress;
    py::object warning;
    std::optional<py::error_already_set> raised;

    // Called by the library while run_with_callbacks has released the GIL. Returns 0 to go on and
    // 1 to stop. A Python exception must not unwind through the C library's frames, so it is
    // stored in `raised` for finish() to throw.
    static int on_progress(void* user, const db0_progress* p)
    {
        auto& self = *static_cast<Callbacks*>(user);
        // Taken before `raised` is looked at: the GIL also keeps callbacks on different threads
        // from touching that field at once.
        py::gil_scoped_acquire gil;
        if (self.raised)
            return 1;
        try {
            // The name is passed as bytes with its explicit size, since it need not be valid
            // UTF-8; a null name becomes None.
            py::object name = p->name != nullptr ? py::object(py::bytes(p->name, p->name_size)) : py::none();
            py::object answer = self.progress(p->done, p->total, p->bytes_done, p->bytes_total, name);
            // None counts as "go on", so a callback without a return statement doesn't stop the
            // call. Any other answer is judged by its truth: True gives 0, while False or 0 gives
            // 1.
            return answer.is_none() || bool(py::bool_(answer)) ? 0 : 1;
        } catch (py::error_already_set& e) {
            self.raised = std::move(e);
            return 1;
        }
    }
    // There is no return value to stop the call with. After an exception further warnings are
    // dropped, and the next on_progress, if one is installed, returns 1.
    static void on_warning(void* user, const char* line)
    {
        auto& self = *static_cast<Callbacks*>(user);
        py::gil_scoped_acquire gil;
        if (self.raised)
            return;
        try {
            self.warning(text(line, std::strlen(line)));
        } catch (py::error_already_set& e) {
            self.raised = std::move(e);
        }
    }

    template <typename Options>
    void install(Options& o)
    {
        // The library gets this object's address, so the Callbacks must neither move nor be
        // destroyed before the call has returned.
        o.user_data = this;
        if (!progress.is_none())
            o.progress = on_progress;
        // Lets option structs that have no `warning` member use the same template.
        if constexpr (requires { o.warning; }) {
            if (!warning.is_none())
                o.warning = on_warning;
        }
    }
    // The callback's exception, if one raised, goes before the call's own.
    void finish(db0_status status, db0_error* error)
    {
        // check() is not reached on this path, so the library's error is freed here. When a
        // progress callback raises, the caller sees that exception and not the status that
        // stopping the call produced.
        if (raised) {
            db0_error_free(error);
            throw std::move(*raised);
        }
        check(status, error);
    }
};

// Runs `call(&error)` without the GIL, with the Python callables as the
// callbacks of `o`, and raises what failed.
template <typename Options, typename Call>
void run_with_callbacks(Options& o, py::object progress, py::object warning, Call call)
{
    // Lives outside the block that releases the GIL, so the Python references it holds are dropped
    // with the GIL held.
    Callbacks calls{std::move(progress), std::move(warning), {}};
    calls.install(o);
    db0_error* error = nullptr;
    db0_status status;
    {
        // The inner block ends before finish() is called, which takes the GIL back in time for
        // raising Python exceptions. `call` itself must not touch Python objects.
        py::gil_scoped_release free;
        status = call(&error);
    }
    calls.finish(status, error);
}

// Patterns as the C API takes them, kept alive by `text`.
struct Patterns {
    // `pointers` refers to the strings in this member and not to the constructor's argument, which
    // may be a temporary. Copying a Patterns would leave the copy's pointers aimed at the
    // original's strings, and changing `text` afterwards could invalidate them.
    std::vector<std::string> text;
    std::vector<const char*> pointers;
    explicit Patterns(const std::vector<std::string>& given) : text(given)
    {
        for (const std::string& t : text)
            pointers.push_back(t.c_str());
    }
};

// Matches the exact lower-case names. Anything else raises a Python exception, so this has to run
// while the GIL is held, before run_with_callbacks.
db0_level level_of(const std::string& level)
{
    if (level == "fast")
        return DB0_LEVEL_FAST;
    if (level == "best")
        return DB0_LEVEL_BEST;
    if (level == "store")
        return DB0_LEVEL_STORE;
    PyErr_SetObject(error_class(DB0_ERROR_ARGUMENT).ptr(),
                    py::str(level + ": no such level (fast, best, store)").ptr());
    throw py::error_already_set();
}

// One record of the directory (db0.Record): made here, in one call for
// all of them, as a script iterating over many records would otherwise
// spend more time on the objects than on reading.
struct Record {
    // The name and path are copies and the two `const char*` fields point at static literals, so a
    // Record stays valid after its archive is closed.
    size_t index = 0;
    py::bytes name;
    py::str path;  // UTF-8, with the bytes of names that are not as surrogate escapes
    const char* output = "";
    const char* storage = "";
    uint32_t file_size = 0;
    uint32_t block_size = 0;
    uint32_t data_offset = 0;
    uint32_t unexamined = 0;

    explicit Record(const db0_record_info& r)
        : index(r.index), name(r.name, r.name_size), path(text(r.path, r.path_size)),
          output(OUTPUTS[r.output]), storage(STORAGES[r.storage]), file_size(r.file_size),
          block_size(r.block_size), data_offset(r.data_offset), unexamined(r.unexamined)
    {
    }

    // Both tables are indexed directly by the library's enum values; their order must match those
    // enums, and a new value there needs an entry here.
    static constexpr const char* OUTPUTS[] = {"file", "folder", "nothing"};
    static constexpr const char* STORAGES[] = {"stored", "lzo1x", "skipped"};
};

// Owns one db0_archive. A null `archive_` means closed, and the methods that use the archive get
// it through handle(), which turns that state into a Python exception.
class Archive {
public:
    Archive(const std::string& path, const std::string& names, bool strict, uint64_t cache_bytes)
    {
        db0_open_options o;
        db0_open_options_init(&o);
        o.names = names.c_str();
        o.strictness = strict ? DB0_STRICT : DB0_LENIENT;
        // 0 stands for "not given" and keeps the value that db0_open_options_init chose.
        if (cache_bytes != 0)
            o.cache_bytes = cache_bytes;
        db0_error* error = nullptr;
        db0_status status;
        {
            py::gil_scoped_release free;
            status = db0_open(path.c_str(), &o, &archive_, &error);
        }
        check(status, error);
    }
    // A copy would hold the same pointer and close it a second time.
    Archive(const Archive&) = delete;
    ~Archive() { close(); }

    void close()
    {
        db0_close(archive_);
        // Makes later calls raise through handle(), and keeps the destructor from closing the same
        // archive again after an explicit close().
        archive_ = nullptr;
    }

    size_t count() const { return db0_record_count(handle()); }

    Record record(size_t index) const
    {
        // `r` is only a view for the length of this call; Record's constructor copies the name and
        // path out of it.
        db0_record_info r;
        db0_error* error = nullptr;
        check(db0_record(handle(), index, &r, &error), error);
        return Record(r);
    }

    // Every record, in directory order.
    py::list records() const
    {
        py::list out;
        for (size_t i = 0; i < count(); ++i)
            out.append(record(i));
        return out;
    }

    // Takes bytes, not str, so that a name which is not valid UTF-8 can be looked up. The C string
    // ends at the first zero byte.
    size_t find(const py::bytes& path) const
    {
        size_t index = 0;
        db0_error* error = nullptr;
        const std::string p = path;
        check(db0_find(handle(), p.c_str(), &index, &error), error);
        return index;
    }

    // The whole file, read without the GIL into the bytes object itself.
    py::bytes read(size_t index)
    {
        db0_record_info r;
        db0_error* error = nullptr;
        check(db0_record(handle(), index, &r, &error), error);
        // A null source gives a bytes object with uninitialised contents. Filling it in place is
        // allowed only because no other code has seen the object yet, and it saves a second copy
        // of the file.
        PyObject* out = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(r.file_size));
        if (out == nullptr)
            throw py::error_already_set();
        // Owns the object from here on, so it is released if check() throws below.
        py::bytes owned = py::reinterpret_steal<py::bytes>(out);
        char* data = PyBytes_AS_STRING(out);
        size_t done = 0;
        db0_status status = DB0_OK;
        {
            py::gil_scoped_release free;
            // One db0_read may deliver less than asked. For a 10-byte file, reads of 6 and 4 use
            // offsets 0 and 6 and end with done = 10; a read of 0 bytes ends the loop early.
            while (done < r.file_size) {
                size_t got = 0;
                // Uses the member directly, as handle() may raise a Python exception and the GIL
                // is not held here. The db0_record call above has already gone through handle().
                status = db0_read(archive_, index, done, data + done, r.file_size - done, &got, &error);
                if (status != DB0_OK || got == 0)
                    break;
                done += got;
            }
        }
        check(status, error);
        // The allocated object has the full length, so a short read returns a copy of just the
        // bytes that arrived and not the uninitialised tail.
        if (done < r.file_size)
            return py::bytes(data, done);
        return owned;
    }

    py::list problems() const
    {
        py::list out;
        for (size_t i = 0; i < db0_problem_count(handle()); ++i)
            out.append(text(db0_problem(handle(), i)));
        return out;
    }

    void extract(const std::string& dest, const std::optional<std::vector<std::string>>& patterns, py::object progress,
                 py::object warning, bool keep, bool dry_run, unsigned jobs)
    {
        db0_extract_options o;
        db0_extract_options_init(&o);
        // No patterns (None) and an empty list both reach the library as a count of 0. `p` must
        // outlive the call, because the options only point into it.
        const Patterns p(patterns.value_or(std::vector<std::string>()));
        o.patterns = p.pointers.data();
        o.pattern_count = p.pointers.size();
        o.keep = keep;
        o.dry_run = dry_run;
        o.jobs = jobs;
        // Fetched before the GIL is released, since handle() raises a Python exception for a
        // closed archive.
        db0_archive* archive = handle();
        run_with_callbacks(o, std::move(progress), std::move(warning),
                           [&](db0_error** error) { return db0_extract(archive, dest.c_str(), &o, error); });
    }

    // Public for Reader's constructor, but not bound to Python.
    db0_archive* handle() const
    {
        if (archive_ == nullptr) {
            PyErr_SetObject(error_class(DB0_ERROR_ARGUMENT).ptr(), py::str("the archive is closed").ptr());
            throw py::error_already_set();
        }
        return archive_;
    }

private:
    db0_archive* archive_ = nullptr;
};

// Owns one db0_reader, opened on a single record, whose position readinto() and seek() move.
class Reader {
public:
    Reader(Archive& archive, size_t index)
    {
        db0_error* error = nullptr;
        check(db0_reader_open(archive.handle(), index, &reader_, &error), error);
    }
    Reader(const Reader&) = delete;
    ~Reader() { db0_reader_close(reader_); }

    // Fills as much of the writable buffer `into` as the record has left.
    size_t readinto(py::buffer into)
    {
        // Asks for a writable view, so a read-only object such as bytes raises here. Holding the
        // view also stops a bytearray from being resized while the loop writes into it without the
        // GIL.
        py::buffer_info b = into.request(true);
        char* data = static_cast<char*>(b.ptr);
        // The library counts bytes and the buffer counts items: 100 items of 4 bytes make a size
        // of 400.
        const size_t size = size_t(b.size * b.itemsize);
        size_t done = 0;
        db0_error* error = nullptr;
        db0_status status = DB0_OK;
        {
            py::gil_scoped_release free;
            // Continues after short reads until the buffer is full or a read delivers nothing. A
            // result of 0 for a non-empty buffer therefore means that the record has no more to
            // give.
            while (done < size) {
                size_t got = 0;
                status = db0_reader_read(reader_, data + done, size - done, &got, &error);
                if (status != DB0_OK || got == 0)
                    break;
                done += got;
            }
        }
        // An error is raised even if earlier rounds succeeded; the bytes they wrote stay in the
        // caller's buffer, but their count is lost.
        check(status, error);
        return done;
    }
    void seek(uint64_t offset)
    {
        db0_error* error = nullptr;
        check(db0_reader_seek(reader_, offset, &error), error);
    }
    uint64_t tell() const { return db0_reader_tell(reader_); }
    uint64_t length() const { return db0_reader_length(reader_); }

private:
    db0_reader* reader_ = nullptr;
};

py::tuple verify(const std::string& path, py::object progress)
{
    db0_verify_options o;
    db0_verify_options_init(&o);
    // Zeroed first, so that no field is indeterminate whatever the library fills in.
    db0_verify_result r = {};
    run_with_callbacks(o, std::move(progress), py::none(),
                       [&](db0_error** error) { return db0_verify(path.c_str(), &o, &r, error); });
    // A tuple of one element, not a bare number; callers have to unpack it.
    return py::make_tuple(r.records_checked);
}

py::tuple pack(const std::string& source, const std::string& archive, const std::string& level, bool follow,
               bool force, unsigned threads, const std::string& names, py::object progress, py::object warning)
{
    db0_pack_options o;
    db0_pack_options_init(&o);
    // Raises for an unknown level before db0_pack is called, so nothing has been written by then.
    o.level = level_of(level);
    o.follow = follow;
    o.force = force;
    o.threads = threads;
    // Only the pointer is stored; the string is the function's own parameter and lasts until the
    // call has returned.
    o.names = names.c_str();
    db0_pack_result r = {};
    run_with_callbacks(o, std::move(progress), std::move(warning),
                       [&](db0_error** error) { return db0_pack(source.c_str(), archive.c_str(), &o, &r, error); });
    // The values carry no names, so their order is the contract with the Python side.
    return py::make_tuple(r.files, r.folders, r.compressed, r.file_bytes, r.archive_bytes);
}

py::tuple update(const std::string& archive, const std::vector<std::string>& layers,
                 const std::optional<std::string>& output, const std::vector<std::string>& remove,
                 const std::string& level, bool dry_run, bool force, bool backup, bool any_base, bool fold_case,
                 unsigned threads, const std::string& names, py::object progress, py::object warning)
{
    db0_update_options o;
    db0_update_options_init(&o);
    // `p` and `more` are named locals because the options keep pointers into them until db0_update
    // returns.
    const Patterns p(remove);
    o.remove = p.pointers.data();
    o.remove_count = p.pointers.size();
    // The first layer is db0_update's own argument; the others follow it.
    const Patterns more(std::vector<std::string>(layers.begin() + 1, layers.end()));
    // For layers a, b and c, `a` goes to db0_update itself and this array holds b and c, with a
    // count of 2.
    o.layers = more.pointers.data();
    o.layer_count = more.pointers.size();
    // None becomes a null pointer, while an empty string is passed on as an empty string.
    o.output = output ? output->c_str() : nullptr;
    o.any_base = any_base;
    o.fold_case = fold_case;
    o.level = level_of(level);
    o.dry_run = dry_run;
    o.force = force;
    o.backup = backup;
    o.threads = threads;
    o.names = names.c_str();
    db0_update_result r = {};
    run_with_callbacks(o, std::move(progress), std::move(warning),
                       [&](db0_error** error) { return db0_update(archive.c_str(), layers[0].c_str(), &o, &r, error); });
    // Read by position, like pack's result; a new value belongs at the end so that existing
    // indexes keep their meaning.
    return py::make_tuple(r.replaced, r.added, r.removed, r.unchanged, r.appended, r.archive_bytes);
}

}  // namespace

PYBIND11_MODULE(_db0, m)
{
    m.doc() = "libdb0's C API, for the classes of the db0 package";
    m.attr("library_version") = db0_version();
    // Bound without a constructor and with read-only fields: scripts get records from an Archive
    // and can't create or change them.
    py::class_<Record>(m, "Record")
        .def_readonly("index", &Record::index)
        .def_readonly("name", &Record::name)
        .def_readonly("path", &Record::path)
        .def_readonly("output", &Record::output)
        .def_readonly("storage", &Record::storage)
        .def_readonly("file_size", &Record::file_size)
        .def_readonly("block_size", &Record::block_size)
        .def_readonly("data_offset", &Record::data_offset)
        .def_readonly("unexamined", &Record::unexamined)
        .def("__repr__", [](const Record& r) {
            // Gives text such as Record(b'a.txt', stored, 12 bytes); the repr of the bytes escapes
            // whatever is not printable ASCII.
            return "Record(" + std::string(py::repr(r.name)) + ", " + r.storage + ", " +
                   std::to_string(r.file_size) + " bytes)";
        });
    // The arguments here and below are bound without names or defaults, so Python has to pass them
    // all by position.
    py::class_<Archive>(m, "Archive")
        .def(py::init<const std::string&, const std::string&, bool, uint64_t>())
        .def("close", &Archive::close)
        .def("count", &Archive::count)
        .def("record", &Archive::record)
        .def("records", &Archive::records)
        .def("find", &Archive::find)
        .def("read", &Archive::read)
        .def("problems", &Archive::problems)
        .def("extract", &Archive::extract);
    // keep_alive ties the Archive object (argument 2) to the Reader (argument 1): the garbage
    // collector can't destroy the archive while a reader on it still exists.
    py::class_<Reader>(m, "Reader")
        .def(py::init<Archive&, size_t>(), py::keep_alive<1, 2>())
        .def("readinto", &Reader::readinto)
        .def("seek", &Reader::seek)
        .def("tell", &Reader::tell)
        .def("length", &Reader::length);
    m.def("verify", &verify);
    m.def("pack", &pack);
    m.def("update", &update);
}
