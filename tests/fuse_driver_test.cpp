// The FUSE handlers without a kernel: libfuse's reply calls are stood in for
// by ones that count the replies of each request (the program's own
// definitions come before the library's), so that every path can be shown
// to answer its request exactly once.
#include <gtest/gtest.h>

#include <fuse_lowlevel.h>

#include <fcntl.h>

#include <new>
#include <string>

#include "archivebuild/archive_builder.h"
#include "lzo1x/lzo1x.h"
#include "mount/fuse_driver.h"
#include "support/mount_test_support.h"
#include "support/test_bytes.h"

namespace {

struct FakeRequest {
    db0::DriverState* state = nullptr;
    int replies = 0;
    int error = 0;  // of the last reply, 0 for an answer
    fuse_file_info opened = {};  // what an open was answered with
};

FakeRequest& fake(fuse_req_t req)
{
    return *reinterpret_cast<FakeRequest*>(req);
}

int replied(fuse_req_t req, int error)
{
    ++fake(req).replies;
    fake(req).error = error;
    return 0;
}

}  // namespace

void* fuse_req_userdata(fuse_req_t req)
{
    return fake(req).state;
}
int fuse_reply_err(fuse_req_t req, int err)
{
    return replied(req, err);
}
int fuse_reply_buf(fuse_req_t req, const char*, size_t)
{
    return replied(req, 0);
}
int fuse_reply_data(fuse_req_t req, struct fuse_bufvec*, enum fuse_buf_copy_flags)
{
    return replied(req, 0);
}
int fuse_reply_open(fuse_req_t req, const struct fuse_file_info* fi)
{
    fake(req).opened = *fi;
    return replied(req, 0);
}

namespace db0 {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;

// A block that expands to fewer bytes than its record says (short.csv),
// beside a sound LZO1X record and a stored one in a folder.
Bytes short_block_archive()
{
    const Bytes packed = lzo1x_compress(compressible(3000), CompressionLevel::fast);
    ArchiveBuilder b;
    const uint32_t at = b.append_bytes(packed);
    b.add_record({"short.csv", at, 5000, uint32_t(packed.size())});
    b.add_file("sound.csv", compressible(3000), CompressionLevel::fast);
    b.add_file("maps\\a.bin", bytes("12345"));
    return b.finish();
}

TEST(FuseDriver, EveryReadIsAnsweredOnce)
{
    // short.csv's first read finds the file's new size, which the driver
    // then has told.
    const Bytes image = short_block_archive();
    const ScratchDir scratch;
    ToldProblems told;
    auto m = open_mounted(scratch, image, told);
    const uint64_t short_csv = m->tree().lookup(ROOT_INO, "short.csv");
    const uint64_t maps = m->tree().lookup(ROOT_INO, "maps");

    struct Case {
        const char* name;
        uint64_t ino;
        std::function<void(uint64_t)> resized;
        int error;
    };
    const Case cases[] = {
        {"a folder", maps, {}, EISDIR},
        {"no such entry", 1u << 30, {}, ENOENT},
        {"the new size told", short_csv, [](uint64_t) {}, 0},
        // Answered already: a shortage of memory in the notice must not
        // answer again.
        {"the notice out of memory", short_csv, [](uint64_t) { throw std::bad_alloc(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = open_mounted(scratch, image, told);  // unexpanded again
        DriverState state{*fresh, c.resized, {}};
        FakeRequest req{&state};
        archive_operations().read(reinterpret_cast<fuse_req_t>(&req), c.ino, 4096, 0, nullptr);
        EXPECT_EQ(req.replies, 1);
        EXPECT_EQ(req.error, c.error);
    }
    told.take();
}

// A damaged record is opened for reads past the kernel's pages, once the
// kernel has been told its new size; the others keep the kernel's cache.
TEST(FuseDriver, OpensOfDamagedRecordsGoPastTheKernelsPages)
{
    const Bytes image = short_block_archive();
    const ScratchDir scratch;
    ToldProblems told;

    struct Case {
        const char* name;
        const char* path;  // "" for the folder
        int flags;
        int error;
        bool direct;
    };
    const Case cases[] = {
        {"a folder", "", O_RDONLY, EISDIR, false},
        {"for writing", "sound.csv", O_WRONLY, EROFS, false},
        {"a stored record", "maps/a.bin", O_RDONLY, 0, false},
        {"a sound LZO1X record", "sound.csv", O_RDONLY, 0, false},
        {"a block that expands short", "short.csv", O_RDONLY, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = open_mounted(scratch, image, told);  // nothing expanded yet
        uint64_t ino = m->tree().lookup(ROOT_INO, "maps");
        if (std::string(c.path) == "maps/a.bin")
            ino = m->tree().lookup(uint32_t(ino), "a.bin");
        else if (*c.path != 0)
            ino = m->tree().lookup(ROOT_INO, c.path);
        int told_before_the_answer = 0;
        FakeRequest req;
        DriverState state{*m, {}, [&](uint64_t) { told_before_the_answer += req.replies == 0; }};
        req.state = &state;
        fuse_file_info fi = {};
        fi.flags = c.flags;
        archive_operations().open(reinterpret_cast<fuse_req_t>(&req), ino, &fi);
        EXPECT_EQ(req.replies, 1);
        EXPECT_EQ(req.error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(bool(req.opened.direct_io), c.direct);
            EXPECT_EQ(bool(req.opened.keep_cache), !c.direct);
            EXPECT_EQ(told_before_the_answer, c.direct ? 1 : 0);
        }
    }
    told.take();
}

}  // namespace
}  // namespace db0
