// The programs' standard output over a write call that fails on purpose:
// what is retried, what is a failure, and that the descriptor always gets
// a prefix of the bytes, in order; and how names are shown in it.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "textout/diagnostics.h"
#include "textout/text_output.h"

namespace db0 {
namespace {

// One answer of the fake write: take up to `take` bytes, or fail with
// `error`. Once the script is used up every write takes everything.
struct Step {
    size_t take;
    int error = 0;
};
constexpr size_t ALL = size_t(-1);

std::vector<Step> script;
size_t next_step = 0;
std::string written;
size_t calls = 0;

long scripted_write(const void* data, size_t len, int& error)
{
    ++calls;
    const Step step = next_step < script.size() ? script[next_step++] : Step{ALL};
    if (step.error != 0) {
        error = step.error;
        return -1;
    }
    const size_t n = step.take < len ? step.take : len;
    written.append(static_cast<const char*>(data), n);
    return long(n);
}

// The output takes bytes again at once.
int no_wait()
{
    return 0;
}

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string kept;  // what the descriptor ends up with
    int error;         // TextOutput::error() at the end
};

TEST(TextOutput, RetriesWhatCanBeRetriedAndKeepsAPrefixOtherwise)
{
    const std::string lines = "first...OK\nsecond...OK\n";
    const std::vector<Step> stalls(65, Step{0, EAGAIN});
    const Case cases[] = {
        {"clean", {}, lines, 0},
        {"interrupted, then written", {{0, EINTR}, {0, EINTR}}, lines, 0},
        {"short writes are continued", {{3}, {1}, {5}}, lines, 0},
        {"a full non-blocking descriptor is waited for", {{4}, {0, EAGAIN}, {0, EAGAIN}}, lines, 0},
        {"a failure keeps what was written before it", {{4}, {0, EIO}}, lines.substr(0, 4), EIO},
        {"a failure at once keeps nothing", {{0, ENOSPC}}, "", ENOSPC},
        {"a write of nothing is a failure", {{0}}, "", EIO},
        {"a descriptor that stays full fails in the end", stalls, "", EAGAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = c.steps;
        next_step = 0;
        written.clear();
        auto out = std::make_unique<TextOutput>(TextOutput::Buffering::full, scripted_write, no_wait);
        out->write("first...OK\n");
        out->write("second...OK\n");
        EXPECT_EQ(out->flush(), c.error == 0);
        // Nothing more goes out after a failure, so what was kept stays a
        // prefix.
        out->write("third...OK\n");
        out->flush();
        const std::string expected = c.error == 0 ? lines + "third...OK\n" : c.kept;
        EXPECT_EQ(written, expected);
        EXPECT_EQ(out->error(), c.error);
    }
}

TEST(TextOutput, WritesWhenTheBufferingSaysSo)
{
    script.clear();
    written.clear();
    calls = 0;
    auto line = std::make_unique<TextOutput>(TextOutput::Buffering::line, scripted_write, no_wait);
    line->write("name");
    EXPECT_EQ(written, "");
    line->write("...OK\n");
    EXPECT_EQ(written, "name...OK\n");

    written.clear();
    calls = 0;
    auto full = std::make_unique<TextOutput>(TextOutput::Buffering::full, scripted_write, no_wait);
    full->write("name...OK\n");
    EXPECT_EQ(written, "");
    // Past the buffer's capacity: what was held, then the rest, in order.
    const std::string big(TextOutput::CAPACITY + 10, 'x');
    full->write(big);
    EXPECT_EQ(written, "name...OK\n" + big);
    full->write("tail\n");
    EXPECT_EQ(written, "name...OK\n" + big);
    EXPECT_TRUE(full->flush());
    EXPECT_EQ(written, "name...OK\n" + big + "tail\n");
    EXPECT_EQ(calls, 3u);
}

TEST(TextOutput, MessagesGoOnAfterOneThatCouldNotBeWritten)
{
    script = {{0, EIO}};
    next_step = 0;
    written.clear();
    auto err = std::make_unique<TextOutput>(TextOutput::Buffering::line, scripted_write, no_wait,
                                            TextOutput::AfterFailure::go_on);
    err->write("lost\n");
    err->write("kept\n");
    EXPECT_EQ(written, "kept\n");
    EXPECT_EQ(err->error(), EIO);
}

// One escaping for every text output: what it does to each kind of byte,
// and that the line of a message and the string give the same.
TEST(Printable, EscapesControlCharactersAsTarDoesAndNothingElse)
{
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"maps\\level1.bin", "maps\\level1.bin"},  // the separator stays
        {"red\x1b[31m.txt", "red\\033[31m.txt"},
        {"two\nlines\r\t", "two\\nlines\\r\\t"},
        {"\a\b\v\f", "\\a\\b\\v\\f"},
        {std::string("nul\0\x01\x1f\x7f", 7), "nul\\000\\001\\037\\177"},
        {"csi\xc2\x9b" "2J", "csi\\302\\2332J"},          // U+009B in UTF-8
        {"\xc2\xa0\xc3\xa9\x9b\xe9", "\xc2\xa0\xc3\xa9\x9b\xe9"},  // a no-break space, é, lone bytes
        {"\xc2", "\xc2"},                                       // cut short
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(printable(c.bytes), c.shown);
        EXPECT_EQ(needs_escaping(c.bytes), c.shown != c.bytes);
        EXPECT_EQ(printable(c.shown), c.shown);  // escaped once, it stays

        script.clear();
        next_step = 0;
        written.clear();
        TextOutput err(TextOutput::Buffering::line, scripted_write, no_wait, TextOutput::AfterFailure::go_on);
        write_diagnostic(err, "db0", c.bytes, "what\n", "reason " + c.bytes);
        EXPECT_EQ(written, "db0: " + c.shown + ": what\\n: reason " + c.shown + "\n");
        written.clear();
        write_printable(err, c.bytes);
        err.flush();
        EXPECT_EQ(written, c.shown);
    }
}

}  // namespace
}  // namespace db0
