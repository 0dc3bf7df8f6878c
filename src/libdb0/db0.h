/* libdb0: gamedata.db0 archives for scripts and other programs, with the
 * engine the db0 and db0unpack tools use. C99; usable from C, C++ and any
 * language that calls C (Python's ctypes and cffi, C#'s P/Invoke).
 * man 3 libdb0 has an overview and examples.
 *
 * The rules that hold for every call:
 *
 * - Every call that can fail returns a db0_status: DB0_OK, or what kind of
 *   failure it was. It then also sets *error, when `error` is not NULL, to
 *   a db0_error that holds the message the tools would print for it,
 *   without their "db0: " (one line per problem, joined by newlines; a
 *   record's name is shown with its control bytes escaped, and in the code
 *   page the archive was opened with). The caller frees it with
 *   db0_error_free. A successful call leaves *error alone.
 * - Handles (db0_archive, db0_reader) are opaque. Each is used by one
 *   thread at a time; different handles may be used on different threads
 *   at once. There is no global state: nothing to initialise, nothing shared
 *   between handles.
 * - Strings going in are NUL-terminated: paths in the system's encoding
 *   (UTF-8 on Windows), patterns and record paths in UTF-8 or, for the code
 *   page "bytes", the names' own bytes. Strings coming out are owned by the
 *   handle they come from and stay valid until it is closed.
 * - Options are structs that a db0_*_options_init call fills with the
 *   defaults before the caller changes what it wants; a NULL options
 *   pointer means the defaults. Each starts with its own size, so that
 *   fields added at the end in a later version leave programs built
 *   against this header working.
 * - Sizes and offsets are those of the format: 32-bit, an archive ends
 *   before 4 GiB.
 */
#ifndef DB0_H
#define DB0_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(DB0_BUILDING_LIBRARY)
#define DB0_API __declspec(dllexport)
#else
#define DB0_API __declspec(dllimport)
#endif
#elif defined(DB0_BUILDING_LIBRARY)
#define DB0_API __attribute__((visibility("default")))
#else
#define DB0_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; db0_version() tells the library's. */
#define DB0_VERSION_MAJOR 1
#define DB0_VERSION_MINOR 0
#define DB0_VERSION_PATCH 0

/* "1.0.0": the version of the library that is loaded. */
DB0_API const char *db0_version(void);

/* ------------------------------------------------------------------------
 * Status and errors */

typedef enum db0_status {
    DB0_OK = 0,
    /* A call made wrongly: a NULL where a value is needed, an index out of
     * range, an unknown code page or level, a bad pattern. */
    DB0_ERROR_ARGUMENT = 1,
    /* The system failed a read, a write or an open (the message has its
     * reason). */
    DB0_ERROR_IO = 2,
    /* The archive is damaged where the call needed it: its directory when
     * opened strictly, a record that was read, or what verify checked. */
    DB0_ERROR_DAMAGED = 3,
    /* No record has that path; a pattern matched no record; a record that
     * extraction writes no file for was read. */
    DB0_ERROR_NOT_FOUND = 4,
    /* Memory ran short. */
    DB0_ERROR_NO_MEMORY = 5,
    /* A progress callback asked to stop. */
    DB0_ERROR_CANCELLED = 6,
    /* Refused as the tools refuse it: a name the extractor refuses, or a
     * pack or update that wrote nothing (names, sizes, files that can't be
     * read, an archive that can't be changed); the message has every
     * reason. */
    DB0_ERROR_REFUSED = 7,
    /* A run that went on past problems, which the message lists: an
     * extraction some of whose records failed (db0 unpack's exit status
     * 1). What could be done is done. */
    DB0_ERROR_FAILED = 8,
    /* The file can't be an archive of this kind at all (a tar, a zip, an
     * empty file): refused, whatever the strictness. One that seems to be
     * an archive cut short is DB0_ERROR_DAMAGED. */
    DB0_ERROR_NOT_ARCHIVE = 9
} db0_status;

typedef struct db0_error db0_error;

DB0_API db0_status db0_error_status(const db0_error *error);
/* The message; "" for a NULL error. Valid until the error is freed. */
DB0_API const char *db0_error_message(const db0_error *error);
/* NULL is fine. */
DB0_API void db0_error_free(db0_error *error);

/* A short fixed text for a status ("damaged archive"), for a caller that
 * has no db0_error. */
DB0_API const char *db0_status_text(db0_status status);

/* ------------------------------------------------------------------------
 * Progress */

typedef struct db0_progress {
    size_t done;          /* records started (extract, verify) or files written (pack, update) */
    size_t total;         /* the number there will be, 0 when not known */
    uint64_t bytes_done;  /* of the files' contents */
    uint64_t bytes_total; /* 0 when not known */
    /* The record just started (extract, verify: its name's bytes as
     * stored; pack, update: NULL), and its length. */
    const char *name;
    size_t name_size;
} db0_progress;

/* Called on the calling thread, in order. Returning non-zero stops an
 * extraction or a check before its next record (the call then returns
 * DB0_ERROR_CANCELLED); pack and update can't stop halfway, and go on. */
typedef int (*db0_progress_fn)(void *user_data, const db0_progress *progress);

/* Called for each warning, which fails nothing (a name that did not
 * convert, names that differ only in letter case, fewer threads than
 * asked for), with the line the tools print, without "db0: ". */
typedef void (*db0_warning_fn)(void *user_data, const char *line);

/* ------------------------------------------------------------------------
 * Opening an archive */

typedef struct db0_archive db0_archive;

typedef enum db0_strictness {
    /* Damage is an error: an archive whose directory is damaged does not
     * open, and a record that extraction would report a problem for can't
     * be read (DB0_ERROR_DAMAGED). */
    DB0_STRICT = 0,
    /* As extraction takes damage: the records that can be read are read,
     * a damaged record gives the bytes extraction writes for it, and what
     * was met is kept (db0_problem_count). */
    DB0_LENIENT = 1
} db0_strictness;

typedef struct db0_open_options {
    size_t size; /* sizeof(db0_open_options), set by db0_open_options_init */
    /* The code page of the names, as db0's --names takes it: "bytes" (the
     * default: names as stored, every backslash separates), "cp932",
     * "cp936", "cp949", "cp1252", "utf-8". */
    const char *names;
    db0_strictness strictness; /* default DB0_STRICT */
    /* The budget of the cache of expanded LZO1X records that db0_read
     * keeps (default 64 MiB). A record larger than it is held on its own
     * while it is read, until another such record is. */
    uint64_t cache_bytes;
} db0_open_options;

DB0_API void db0_open_options_init(db0_open_options *options);

/* Opens the archive at `path`, decodes its directory and lists its
 * records, as db0 list does. Fails with DB0_ERROR_IO when the file can't
 * be opened or a read error met the directory, DB0_ERROR_NOT_ARCHIVE for a
 * file of another kind, DB0_ERROR_DAMAGED when its directory is damaged
 * (or the file seems cut short) and the options are strict; the message
 * of a file that is no archive, or one cut short, is the one line the
 * tools say for it. */
DB0_API db0_status db0_open(const char *path, const db0_open_options *options, db0_archive **archive,
                            db0_error **error);
/* NULL is fine. Readers of the archive stay usable. */
DB0_API void db0_close(db0_archive *archive);

/* Lenient archives: the problems met so far, by opening and by reading
 * (each record's once), as lines like an error's. */
DB0_API size_t db0_problem_count(const db0_archive *archive);
DB0_API const char *db0_problem(const db0_archive *archive, size_t index);

/* ------------------------------------------------------------------------
 * Records */

typedef enum db0_storage {
    DB0_STORED = 0,  /* the stored bytes are the file */
    DB0_LZO1X = 1,   /* one LZO1X block */
    DB0_SKIPPED = 2  /* data offset 0: never extracted */
} db0_storage;

typedef enum db0_output {
    DB0_OUTPUT_FILE = 0,    /* extraction writes a file at `path` */
    DB0_OUTPUT_FOLDER = 1,  /* only folders: the name ends in a separator */
    DB0_OUTPUT_NOTHING = 2  /* skipped, or a name the extractor refuses */
} db0_output;

typedef struct db0_record_info {
    size_t index;        /* 0 for the first record after record 0 */
    const char *name;    /* the name's bytes as stored, NUL-terminated */
    size_t name_size;
    /* Where extraction writes it, below its output folder: folders and
     * file joined by '/', UTF-8 in the code page (with "bytes", and for a
     * name that did not convert, the bytes). "" for DB0_OUTPUT_NOTHING. */
    const char *path;
    size_t path_size;
    db0_output output;
    db0_storage storage;
    uint32_t file_size;   /* the extracted file's size, as the record says */
    uint32_t block_size;  /* the stored bytes' size (stored_size) */
    uint32_t data_offset;
    uint32_t unexamined;  /* the word after the name, which the extractor ignores */
} db0_record_info;

/* Every record after record 0, in directory order, data offset 0 too. */
DB0_API size_t db0_record_count(const db0_archive *archive);
DB0_API db0_status db0_record(const db0_archive *archive, size_t index, db0_record_info *info, db0_error **error);
/* The record whose file extraction leaves at `path` (the last of those
 * that write it): DB0_ERROR_NOT_FOUND when there is none. */
DB0_API db0_status db0_find(const db0_archive *archive, const char *path, size_t *index, db0_error **error);

/* ------------------------------------------------------------------------
 * Reading a record's bytes: exactly those extraction writes for it */

/* Up to `size` bytes of the record's file at `offset` into `buffer`;
 * *got is how many, fewer only at the end of the file (0 at or past it).
 * A stored record is read from the archive; an LZO1X one is expanded once
 * into the handle's cache and read from there. A record with no file
 * (DB0_OUTPUT_FOLDER, DB0_OUTPUT_NOTHING) gives DB0_ERROR_NOT_FOUND, one
 * whose name is refused DB0_ERROR_REFUSED. */
DB0_API db0_status db0_read(db0_archive *archive, size_t index, uint64_t offset, void *buffer, size_t size,
                            size_t *got, db0_error **error);
/* The file's length as extraction writes it: file_size, unless the record
 * was read and its damaged block expands to another length. */
DB0_API uint64_t db0_length(const db0_archive *archive, size_t index);

typedef struct db0_reader db0_reader;

/* A record's bytes from the start on, in bounded memory: a stored record
 * is read in pieces; an LZO1X record is expanded whole at the first read
 * (until the streaming decoder is in place). The reader holds what it needs
 * of the archive and outlives db0_close. */
DB0_API db0_status db0_reader_open(db0_archive *archive, size_t index, db0_reader **reader, db0_error **error);
/* The next up to `size` bytes; *got is 0 at the end. Strict archives fail
 * on a damaged record with DB0_ERROR_DAMAGED; lenient ones read on. */
DB0_API db0_status db0_reader_read(db0_reader *reader, void *buffer, size_t size, size_t *got, db0_error **error);
/* Moves to `offset` (forward reads on; back starts again). */
DB0_API db0_status db0_reader_seek(db0_reader *reader, uint64_t offset, db0_error **error);
DB0_API uint64_t db0_reader_tell(const db0_reader *reader);
/* The file's length: file_size, or what a damaged block was found to
 * expand to once it was read. */
DB0_API uint64_t db0_reader_length(const db0_reader *reader);
DB0_API void db0_reader_close(db0_reader *reader);

/* ------------------------------------------------------------------------
 * Extracting, as db0 unpack does */

typedef struct db0_extract_options {
    size_t size;
    const char *const *patterns; /* glob patterns as db0 unpack takes them; NULL: every record */
    size_t pattern_count;
    int keep;        /* leave existing files untouched (db0 unpack --keep) */
    int dry_run;     /* check and report, write nothing */
    unsigned jobs;   /* writing threads; 0 (the default): one per usable core */
    db0_progress_fn progress;
    db0_warning_fn warning;
    void *user_data;  /* passed to both */
} db0_extract_options;

DB0_API void db0_extract_options_init(db0_extract_options *options);

/* Extracts the archive into dest_dir/gamedata with the engine, rules and
 * threads of db0 unpack -C dest_dir, in the archive's code page, and fails
 * as it fails: DB0_ERROR_FAILED when records had problems (the others are
 * written), DB0_ERROR_NOT_FOUND when a pattern matches no record. The
 * archive is read again from its path. */
DB0_API db0_status db0_extract(db0_archive *archive, const char *dest_dir, const db0_extract_options *options,
                               db0_error **error);

/* ------------------------------------------------------------------------
 * Checking and writing */

typedef struct db0_verify_result {
    size_t records_checked;
    size_t problems;
} db0_verify_result;

typedef struct db0_verify_options {
    size_t size;
    /* Before each record is checked, with its name; non-zero stops the
     * check there (DB0_ERROR_CANCELLED, the result counting what was
     * checked). */
    db0_progress_fn progress;
    void *user_data;
} db0_verify_options;

DB0_API void db0_verify_options_init(db0_verify_options *options);

/* Checks everything an unpack would meet, as db0 verify does, writing
 * nothing: DB0_ERROR_DAMAGED (and its problems in the message) when
 * anything is wrong. `result` may be NULL. */
DB0_API db0_status db0_verify(const char *path, const db0_verify_options *options, db0_verify_result *result,
                              db0_error **error);

typedef enum db0_level {
    DB0_LEVEL_FAST = 0, /* LZO1X-1 */
    DB0_LEVEL_BEST = 1, /* LZO1X-999: smaller, much slower */
    DB0_LEVEL_STORE = 2 /* raw */
} db0_level;

typedef struct db0_pack_options {
    size_t size;
    db0_level level;    /* default DB0_LEVEL_FAST */
    int follow;         /* follow symbolic links */
    int force;          /* replace an existing archive (else refused, as db0 pack refuses it) */
    unsigned threads;   /* 0: one per usable core */
    const char *names;  /* code page of the names to write; NULL: "bytes" */
    db0_progress_fn progress;
    db0_warning_fn warning;
    void *user_data;
} db0_pack_options;

DB0_API void db0_pack_options_init(db0_pack_options *options);

typedef struct db0_pack_result {
    size_t files;
    size_t folders;     /* records of empty folders */
    size_t compressed;  /* files kept as LZO1X blocks */
    uint64_t file_bytes;
    uint64_t archive_bytes;
} db0_pack_result;

/* Packs every file below `source` into the archive `archive`, as db0 pack
 * does: written beside it and put in place only when complete, so a
 * failure (DB0_ERROR_REFUSED) leaves no archive and an existing one as it
 * was. An existing archive is replaced only with `force` (its mode kept).
 * `result` may be NULL. */
DB0_API db0_status db0_pack(const char *source, const char *archive, const db0_pack_options *options,
                            db0_pack_result *result, db0_error **error);

typedef struct db0_update_options {
    size_t size;
    const char *const *remove; /* patterns of records to drop, as db0 update --remove */
    size_t remove_count;
    db0_level level;   /* for the files added; LZO1X records stay LZO1X */
    int dry_run;
    int force;         /* update an archive whose directory is damaged; with `output`, also replace that file */
    int backup;        /* keep the old archive as ARCHIVE.bak (or .bak.N) first; not with `output` */
    unsigned threads;
    const char *names; /* NULL: "bytes" */
    db0_progress_fn progress;
    db0_warning_fn warning;
    void *user_data;
    const char *const *layers; /* more layers, applied after `layer` in this order */
    size_t layer_count;
    /* NULL: in place; else the new archive, written beside it and renamed
     * into place once whole, the old one left as it is. */
    const char *output;
    int any_base;       /* take a layer made against another archive, with a warning */
    int fold_case;      /* match paths ignoring letter case (always so on Windows) */
} db0_update_options;

DB0_API void db0_update_options_init(db0_update_options *options);

typedef struct db0_update_result {
    size_t replaced;
    size_t added;
    size_t removed;
    size_t unchanged;
    uint64_t appended;
    uint64_t archive_bytes;
} db0_update_result;

/* Updates `archive` from `layer` (a folder of files, or an archive) and
 * then the options' further layers, in order, a later one winning, as
 * db0 update does: in place and crash-safe, or into `output`; every byte it
 * was not asked to change kept, and refused (DB0_ERROR_REFUSED) with
 * nothing written for what the tool refuses. `result` may be NULL. */
DB0_API db0_status db0_update(const char *archive, const char *layer, const db0_update_options *options,
                              db0_update_result *result, db0_error **error);

#ifdef __cplusplus
}
#endif

#endif /* DB0_H */
