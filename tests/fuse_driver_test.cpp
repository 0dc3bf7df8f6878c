// The FUSE handlers without a kernel: libfuse's reply calls are stood in for
// by ones that count the replies of each request (the program's own
// definitions come before the library's), so that every path can be shown
// to answer its request exactly once.
#include <gtest/gtest.h>

#include <fuse_lowlevel.h>

#include <new>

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

namespace db0 {
namespace {

using namespace test;
using Bytes = std::vector<uint8_t>;

TEST(FuseDriver, EveryReadIsAnsweredOnce)
{
    // A block that expands to fewer bytes than its record says: its first
    // read finds the file's new size, which the driver then has told.
    const Bytes packed = lzo1x_compress(compressible(3000), CompressionLevel::fast);
    ArchiveBuilder b;
    const uint32_t at = b.append_bytes(packed);
    b.add_record({"short.csv", at, 5000, uint32_t(packed.size())});
    b.add_file("maps\\a.bin", bytes("12345"));
    const ScratchDir scratch;
    ToldProblems told;
    auto m = open_mounted(scratch, b.finish(), told);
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
        auto fresh = open_mounted(scratch, b.finish(), told);  // unexpanded again
        DriverState state{*fresh, c.resized};
        FakeRequest req{&state};
        archive_operations().read(reinterpret_cast<fuse_req_t>(&req), c.ino, 4096, 0, nullptr);
        EXPECT_EQ(req.replies, 1);
        EXPECT_EQ(req.error, c.error);
    }
    told.take();
}

}  // namespace
}  // namespace db0
