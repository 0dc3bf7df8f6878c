// db0 mount --layer without FUSE: every case of the table
// (support/layer_cases.h) mounted as the mount serves it, held against the
// tree the case expects, which db0 update -o gives too
// (db0_layers_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>

#include "support/layer_cases.h"
#include "support/mount_test_support.h"

namespace db0 {
namespace {

using namespace test;

TEST(LayeredMount, EveryCaseServesItsTree)
{
    const GameArchive game = game_archive();
    for (const LayerCase& c : layer_cases(game)) {
        SCOPED_TRACE(c.name);
        const ScratchDir scratch;
        scratch.write_file("gamedata.db0", game.image);
        MountSettings settings;
        for (const std::string& layer : write_layers(c, game, scratch.path()))
            settings.layers.push_back((scratch.path() / layer).string());
        const auto has = [&](const char* option) {
            return std::find(c.options.begin(), c.options.end(), option) != c.options.end();
        };
        settings.fold_case = has("--fold-case");
        settings.any_base = has("--any-base");
        ToldProblems told;
        auto m = open_mounted_archive((scratch.path() / "gamedata.db0").string(), settings, told.sink(), told.sink());
        const std::vector<std::string> lines = told.take();
        std::string all;
        for (const std::string& l : lines)
            all += l + "\n";
        if (!c.warning.empty())
            EXPECT_NE(all.find(c.warning.substr(c.warning.find(':') + 2)), std::string::npos) << all;
        else
            EXPECT_EQ(all, "");
        if (c.refused) {
            EXPECT_EQ(m, nullptr);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(snapshot_mount(*m) == edited_tree(game, c.edits));
    }
}

}  // namespace
}  // namespace db0
