/*
 * Copies an open archive into a new file beside it and puts that file in place only once the copy
 * is whole. backup_archive() lists the folder, has backup_name() choose a name, fills a pending
 * file through copy_archive() and commits it. When the commit finds the name taken, the name joins
 * the list and the next round makes a fresh copy under a higher number. Errors travel up as int
 * codes with 0 for success, and an interruption is one of them.
 */
#include "rewrite/archive_backup.h"

#include <algorithm>
#include <cerrno>

namespace db0 {

namespace {

constexpr size_t PIECE = 1 << 20;
// 67,108,864 bytes. An interruption is noticed only between kernel steps, so a larger step answers
// one later.
constexpr uint64_t COPY_STEP = uint64_t(64) << 20;
// Names taken while a backup is copied, before it gives up.
constexpr unsigned NAME_ATTEMPTS = 100;
// Nine digits end at 999,999,999, which fits an unsigned long even where that has 32 bits, so
// std::stoul can't go out of range below.
constexpr size_t MAX_NUMBER_DIGITS = 9;

// The bytes of `from` from `at` on, through memory: where the kernel can't
// copy them.
int copy_through_memory(const platform::File& from, uint64_t at, uint64_t size, const platform::File& to)
{
    std::vector<uint8_t> piece(PIECE);
    while (at < size) {
        if (const int err = platform::check_interruption(); err != 0)
            return err;
        const platform::ReadResult r = platform::read_at(from, at, piece.data(), piece.size());
        if (r.error != 0)
            return r.error;
        if (r.got == 0)
            break;  // the archive got shorter: what it holds now is copied
        if (const int err = platform::write_all(to, piece.data(), r.got); err != 0)
            return err;
        at += r.got;
    }
    return 0;
}

}  // namespace

// Shared extents, else the kernel's copy in steps, else memory.
int copy_archive(const platform::File& archive, const platform::File& copy)
{
    const uint64_t size = platform::file_size(archive);
    if (size == UINT64_MAX)
        return EIO;
    if (platform::clone_file(archive, copy) == 0)
        return 0;
    uint64_t done = 0;
    for (bool kernel_copies = true; kernel_copies && done < size;) {
        if (const int err = platform::check_interruption(); err != 0)
            return err;
        const uint64_t step = std::min(COPY_STEP, size - done);
        const uint64_t copied = platform::copy_range(archive, done, copy, step);
        done += copied;
        // A short step, 0 included, ends the kernel's turn, but the bytes it did copy count. Of
        // 100 MiB, a full step of 64 and then 10 of the remaining 36 leave the copy through memory
        // to start at 74 MiB.
        kernel_copies = copied == step;
    }
    return copy_through_memory(archive, done, size, copy);
}

namespace {

// `path` split after its last separator: the folder part, with the
// separator ("" when none), and the name.
void split_path(const std::string& path, std::string& prefix, std::string& name)
{
    const size_t sep = path.find_last_of(platform::WINDOWS ? "/\\" : "/");
    prefix = sep == std::string::npos ? "" : path.substr(0, sep + 1);
    name = path.substr(prefix.size());
}

}  // namespace

std::string backup_name(std::string_view archive, const std::vector<std::string>& names)
{
    const std::string plain = std::string(archive) + ".bak";
    if (std::find(names.begin(), names.end(), plain) == names.end())
        return plain;
    const std::string numbered = plain + ".";
    unsigned long highest = 0;
    for (const std::string& n : names) {
        if (n.size() <= numbered.size() || n.size() > numbered.size() + MAX_NUMBER_DIGITS ||
            n.compare(0, numbered.size(), numbered) != 0)
            continue;
        const std::string_view digits = std::string_view(n).substr(numbered.size());
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            highest = std::max(highest, std::stoul(std::string(digits)));
    }
    // Gaps are not filled: with a.bak, a.bak.1 and a.bak.7 taken, the result is a.bak.8. An entry
    // such as a.bak.7x doesn't count, as its ending is not all digits.
    return numbered + std::to_string(highest + 1);
}

int backup_archive(const platform::File& archive, const std::string& path, std::string& kept_as)
{
    std::string prefix, base;
    split_path(path, prefix, base);
    int error = 0;
    // A bare file name has an empty prefix, and the current folder is listed for it. The prefix
    // itself stays empty, so `kept_as` keeps the form of `path`.
    const platform::Folder folder = platform::open_folder(prefix.empty() ? "." : prefix, {.list = true}, error);
    std::vector<std::string> names;
    if (!folder.valid() || (error = platform::list_folder(folder, names)) != 0)
        return error;
    for (unsigned attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        const std::string name = backup_name(base, names);
        platform::PendingFile copy = platform::PendingFile::create(prefix + name, error);
        if (!copy.valid())
            return error;
        if (const int err = copy_archive(archive, copy.file()); err != 0)
            return err;
        if (const int err = platform::copy_permissions(archive, copy.file()); err != 0)
            return err;
        if (const int err = platform::check_interruption(); err != 0)
            return err;
        const int err = copy.commit_new();
        if (err == 0) {
            kept_as = prefix + name;
            return 0;
        }
        if (err != EEXIST)
            return err;
        names.push_back(name);  // taken meanwhile: the next number
    }
    return EEXIST;
}

}  // namespace db0
