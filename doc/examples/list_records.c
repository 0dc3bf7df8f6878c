/* list_records: the records of an archive, or the bytes of one of them,
 * with libdb0 (man 3 libdb0). Builds as C99 with
 *
 *     cc list_records.c $(pkg-config --cflags --libs db0) -o list_records
 *
 * or with CMake through find_package(db0) (CMakeLists.txt beside it).
 *
 * list_records ARCHIVE         one line per record: storage, size, path
 * list_records ARCHIVE PATH    the bytes of the record extracted to PATH
 */
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <db0.h>

static int failed(db0_error *error)
{
    fprintf(stderr, "list_records: %s\n", db0_error_message(error));
    db0_error_free(error);
    return 1;
}

static int list(db0_archive *archive)
{
    static const char *const storage[] = {"stored", "lzo1x", "skipped"};
    size_t i;
    for (i = 0; i < db0_record_count(archive); i++) {
        db0_record_info r;
        db0_error *error = NULL;
        if (db0_record(archive, i, &r, &error) != DB0_OK)
            return failed(error);
        printf("%-7s %10lu  %s\n", storage[r.storage], (unsigned long)r.file_size,
               r.output == DB0_OUTPUT_NOTHING ? "(not extracted)" : r.path);
    }
    return 0;
}

static int write_record(db0_archive *archive, const char *path)
{
    size_t index = 0;
    db0_reader *reader = NULL;
    db0_error *error = NULL;
    char piece[65536];
    size_t got = 0;
    if (db0_find(archive, path, &index, &error) != DB0_OK || db0_reader_open(archive, index, &reader, &error) != DB0_OK)
        return failed(error);
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); /* the bytes as they are: no \r put before each \n */
#endif
    do {
        if (db0_reader_read(reader, piece, sizeof piece, &got, &error) != DB0_OK) {
            db0_reader_close(reader);
            return failed(error);
        }
        fwrite(piece, 1, got, stdout);
    } while (got != 0);
    db0_reader_close(reader);
    return 0;
}

int main(int argc, char **argv)
{
    db0_archive *archive = NULL;
    db0_error *error = NULL;
    int status;
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: list_records ARCHIVE [PATH]\n");
        return 2;
    }
    if (db0_open(argv[1], NULL, &archive, &error) != DB0_OK)
        return failed(error);
    status = argc == 2 ? list(archive) : write_record(archive, argv[2]);
    db0_close(archive);
    return status;
}
