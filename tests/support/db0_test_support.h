// Shared by the db0 tests: running the tool, and trees and archives built
// in code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "extract/extraction.h"
#include "format/archive_format.h"
#include "archivebuild/archive_builder.h"
#include "support/run_program.h"
#include "support/test_bytes.h"
#include "support/scratch_dir.h"

namespace db0::test {

inline ProgramResult run_db0(const std::filesystem::path& cwd, std::vector<std::string> args)
{
    ProgramOptions opt;
    opt.cwd = cwd;
    opt.args = std::move(args);
    opt.timeout_seconds = 240;
    return run_program(DB0_PATH, opt);
}

inline ProgramResult run_db0unpack(const std::filesystem::path& cwd)
{
    ProgramOptions opt;
    opt.cwd = cwd;
    return run_program(DB0UNPACK_PATH, opt);
}

// The name bytes of every record of `archive` (in `dir`) in hex, as
// db0 list --json gives them, sorted: two archives hold the same names
// when these are equal.
inline std::vector<std::string> record_names_hex(const std::filesystem::path& dir, const std::string& archive)
{
    const ProgramResult r = run_db0(dir, {"list", archive, "--names", "cp932", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> hex;
    const std::string key = "\"name_hex\":\"";
    for (size_t at = r.out.find(key); at != std::string::npos; at = r.out.find(key, at + 1)) {
        const size_t start = at + key.size();
        hex.push_back(r.out.substr(start, r.out.find('"', start) - start));
    }
    std::sort(hex.begin(), hex.end());
    return hex;
}

// A folder tree to write: path ("/" separated) -> contents, or nullopt for
// a folder.
using TreeContents = std::map<std::string, std::optional<std::vector<uint8_t>>>;

inline void write_tree(const std::filesystem::path& root, const TreeContents& tree)
{
    std::filesystem::create_directories(root);
    for (const auto& [path, contents] : tree) {
        if (contents)
            ScratchDir::write_file_at(root / path, *contents);
        else
            std::filesystem::create_directories(root / path);
    }
}

inline void expect_contains(const std::string& text, const std::string& part)
{
    EXPECT_NE(text.find(part), std::string::npos) << "lacks \"" << part << "\":\n" << text;
}

// stderr as a case expects it: empty when `part` is, else holding it.
inline void expect_stderr(const std::string& err, const std::string& part)
{
    if (part.empty())
        EXPECT_EQ(err, "");
    else
        expect_contains(err, part);
}

}  // namespace db0::test
