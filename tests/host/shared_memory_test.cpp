/*
 * Tests the shared memory helpers. TNamedShareMemory reads and writes 256-byte text blocks of up
 * to 128 UTF-16 units, PublishSvcHandle writes a handle as decimal text, and CounterBlock maps a
 * block of two 32-bit counters and reads the first. The fixture hands out block names tagged with
 * the pid and the test name and unlinks them in TearDown. It builds and inspects blocks directly
 * through shm_open and /dev/shm, as another program would. Failures are checked through the one
 * stderr line each reports, or through the std::system_error thrown.
 */
#include "host/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/counter_block.h"

namespace mirant::host {
namespace {

// Blocks of this test's own, removed afterwards, so that the tests never meet
// a running relay or its siblings.
class SharedMemoryTest : public ::testing::Test {
protected:
    // Unlinks every name handed out, including names a test never created; shm_open names take a
    // leading '/'.
    void TearDown() override {
        for (const std::string& name : names_) ::shm_unlink(("/" + name).c_str());
    }

    // The pid and the test name keep names apart across concurrent runs and tests; the suffix
    // tells several blocks in one test apart.
    std::string Name(const std::string& suffix = "") {
        names_.push_back("MirantTest-" + std::to_string(::getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix);
        return names_.back();
    }

    // A block as a sibling program would leave it: `size` bytes holding
    // `bytes` from the start.
    static void MakeBlock(const std::string& name, std::size_t size, const std::string& bytes) {
        // O_EXCL makes this fail rather than reuse a block that already has the name.
        const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    static std::string BlockBytes(const std::string& name) {
        const int fd = ::shm_open(("/" + name).c_str(), O_RDONLY, 0);
        if (fd < 0) return "<missing>";
        struct stat status {};
        ::fstat(fd, &status);
        // Sized from fstat, so the result shows the block's whole length, zero bytes included.
        std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
        [[maybe_unused]] auto got = ::pread(fd, bytes.data(), bytes.size(), 0);
        ::close(fd);
        return bytes;
    }

    static mode_t BlockMode(const std::string& name) {
        struct stat status {};
        // Reads the mode through /dev/shm, where Linux places POSIX shared memory; 07777 keeps
        // only the permission and special bits.
        if (::stat(("/dev/shm/" + name).c_str(), &status) != 0) return 0;
        return status.st_mode & 07777;
    }

    // Writes each unit low byte first, as the blocks store text; u'A' (0x41) becomes 41 00.
    static std::string Utf16Le(std::u16string_view text) {
        std::string bytes;
        for (const char16_t unit : text) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
        return bytes;
    }

    std::vector<std::string> names_;
};

TEST_F(SharedMemoryTest, ReadStopsAtTheFirstZeroUnitOrTakesAll128) {
    const std::string address = Name("-address");
    // The two zero bytes form one zero unit, so reading stops before the '9' that follows.
    MakeBlock(address, kTextBlockSize, Utf16Le(u"10.0.0.7") + std::string(2, '\0') + Utf16Le(u"9"));
    EXPECT_EQ(TNamedShareMemory::Read(address), u"10.0.0.7");

    // Non-ASCII units and units with a zero byte (U+0100) are whole units.
    std::u16string full;
    // Odd indexes take units in the Hangul range and even ones take 0x100 plus the index, whose
    // low byte is 0 at i = 0. A reader stopping at a zero byte rather than a zero unit would cut
    // the text short.
    for (int i = 0; i < 128; ++i) full += static_cast<char16_t>(i % 2 ? u'가' + i : 0x100 + i);
    const std::string whole = Name("-whole");
    MakeBlock(whole, kTextBlockSize, Utf16Le(full));
    EXPECT_EQ(TNamedShareMemory::Read(whole), full);
}

TEST_F(SharedMemoryTest, BlankNamesMeanVortanSvcMap) {
    // Skipped rather than risk writing into a block that another program uses under this fixed
    // name.
    if (::shm_open("/VortanSvcMap", O_RDONLY, 0) >= 0) {
        GTEST_SKIP() << "a VortanSvcMap block exists on this machine; not touching it";
    }
    // Registered by hand so that TearDown unlinks the fixed name this test creates.
    names_.push_back("VortanSvcMap");
    ASSERT_TRUE(TNamedShareMemory::Write("", u"blank"));
    EXPECT_EQ(TNamedShareMemory::Read("VortanSvcMap"), u"blank");
    // Names made only of blanks or other whitespace also map to the fixed name.
    EXPECT_EQ(TNamedShareMemory::Read("  "), u"blank");
    EXPECT_EQ(TNamedShareMemory::Read("\t\n"), u"blank");
}

TEST_F(SharedMemoryTest, WriteCreatesAZeroedOwnerOnlyBlockWhateverTheUmask) {
    const std::string name = Name();
    // A umask of 0277 would strip the owner's write bit from a block created the plain way, so a
    // 0600 result shows that Write sets the mode itself.
    const mode_t umask = ::umask(0277);
    const bool written = TNamedShareMemory::Write(name, u"127.0.0.1");
    ::umask(umask);
    ASSERT_TRUE(written);
    EXPECT_EQ(BlockMode(name), 0600);
    EXPECT_EQ(BlockBytes(name), Utf16Le(u"127.0.0.1") + std::string(256 - 18, '\0'));
}

TEST_F(SharedMemoryTest, WriteOverwritesOnlyTheUnitsItCopies) {
    const std::string name = Name();
    ASSERT_TRUE(TNamedShareMemory::Write(name, u"123456789"));
    ASSERT_TRUE(TNamedShareMemory::Write(name, u"abc"));
    // Write copies "abc" with no zero unit after it, so the old "456789" remains behind it.
    EXPECT_EQ(TNamedShareMemory::Read(name), u"abc456789");
}

TEST_F(SharedMemoryTest, WriteCutsALongTextAt128Units) {
    const std::string name = Name();
    const std::u16string text(200, u'x');
    ASSERT_TRUE(TNamedShareMemory::Write(name, text));
    EXPECT_EQ(TNamedShareMemory::Read(name), text.substr(0, 128));
    // Only 128 units fit, and the block stays at its fixed size.
    EXPECT_EQ(BlockBytes(name).size(), kTextBlockSize);
}

TEST_F(SharedMemoryTest, MissingBlockReadsEmptyAndIsReported) {
    const std::string name = Name();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TNamedShareMemory::Read(name), u"");
    // The report carries errno 2, no such name, and Read returns empty text.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[ERROR] OpenFileMapping = 2\n");
    EXPECT_EQ(BlockBytes(name), "<missing>") << "Read must never create a block";
}

TEST_F(SharedMemoryTest, BlockSmallerThan256BytesCannotBeMapped) {
    const std::string name = Name();
    MakeBlock(name, 100, Utf16Le(u"old"));

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TNamedShareMemory::Read(name), u"");
    EXPECT_FALSE(TNamedShareMemory::Write(name, u"new"));
    const std::string reported = ::testing::internal::GetCapturedStderr();
    // Both the Read and the Write fail on the 100-byte block, and each reports ENXIO on its own
    // line.
    const std::string line = "[ERROR] MapViewOfFile = " + std::to_string(ENXIO) + "\n";
    EXPECT_EQ(reported, line + line);
    // The block is untouched: "old" is 6 bytes, followed by the 94 zero bytes that make up its
    // 100.
    EXPECT_EQ(BlockBytes(name), Utf16Le(u"old") + std::string(94, '\0'));
}

TEST_F(SharedMemoryTest, WriteThatCannotCreateTheBlockIsReported) {
    ::testing::internal::CaptureStderr();
    // A slash inside the name is refused with EINVAL.
    EXPECT_FALSE(TNamedShareMemory::Write("no/slashes", u"x"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[ERROR] CreateFileMapping = " + std::to_string(EINVAL) + "\n");
}

TEST(SvcHandleTest, HandleIsUnsignedDecimal) {
    // 0xA0B2C is 658220; 0xFFFFFFFF prints as 4294967295, never as a negative number.
    EXPECT_EQ(SvcHandleText(0xA0B2C), u"658220");
    EXPECT_EQ(SvcHandleText(0), u"0");
    EXPECT_EQ(SvcHandleText(0xFFFFFFFF), u"4294967295");
}

TEST_F(SharedMemoryTest, PublishedHandleReplacesALongerStaleOne) {
    const std::string name = Name();
    ASSERT_TRUE(TNamedShareMemory::Write(name, u"1234567"));
    ASSERT_TRUE(PublishSvcHandle(49, name));
    EXPECT_EQ(TNamedShareMemory::Read(name), u"49");
    // Publishing "49" also zeroes what the longer "1234567" left behind, unlike a plain Write: 4
    // bytes of text, then zeros to the end.
    EXPECT_EQ(BlockBytes(name), Utf16Le(u"49") + std::string(kTextBlockSize - 4, '\0'));
}

TEST_F(SharedMemoryTest, NewCounterBlockIsOwnerOnlyAndStartsAtZero) {
    const std::string name = Name();
    // A newly created block is owner-only and zero-filled.
    const CounterBlock block(name);
    EXPECT_EQ(block.ReadFirstCounter(), 0);
    EXPECT_EQ(BlockMode(name), 0600);
    EXPECT_EQ(BlockBytes(name), std::string(kCounterBlockSize, '\0'));
}

TEST_F(SharedMemoryTest, ExistingCounterBlockKeepsBothCountersAndIsReadLive) {
    const std::string name = Name();
    // Counters 5 and 7, each stored little-endian, as a sibling program would leave them.
    MakeBlock(name, kCounterBlockSize, std::string("\x05\0\0\0\x07\0\0\0", 8));
    CounterBlock block(name);
    EXPECT_EQ(block.ReadFirstCounter(), 5);
    // Opening an existing block must not reset either counter.
    EXPECT_EQ(BlockBytes(name), std::string("\x05\0\0\0\x07\0\0\0", 8));

    // The sibling counts on; the view stays readable after the handle closes.
    block.CloseHandle();
    const int fd = ::shm_open(("/" + name).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "\xFF\xFF\xFF\xFF", 4, 0), 4);
    ::close(fd);
    // Four 0xFF bytes read as the signed 32-bit value -1.
    EXPECT_EQ(block.ReadFirstCounter(), -1);
}

TEST_F(SharedMemoryTest, CounterBlockThatCannotBeMadeThrowsTheSystemError) {
    const std::string small = Name();
    // A 4-byte block is smaller than the counter block, so construction throws with ENXIO.
    MakeBlock(small, 4, "");
    try {
        CounterBlock block(small);
        FAIL() << "a 4-byte block was mapped as 8";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENXIO);
        EXPECT_NE(std::string(e.what()).find(std::strerror(ENXIO)), std::string::npos) << e.what();
    }
    // A name containing a slash also fails, with the same exception type.
    EXPECT_THROW(CounterBlock("no/slashes"), std::system_error);
}

// A sibling shares the machine, not the relay's fate: whatever it does to the
// counter block, the relay neither faults nor trusts a block others can change.
TEST_F(SharedMemoryTest, CounterBlockSurvivesWhatASiblingDoesToIt) {
    // A block that shrinks after it was opened: the next read gives no value.
    const std::string shrunk = Name("-shrunk");
    MakeBlock(shrunk, kCounterBlockSize, std::string("\x05\0\0\0", 4));
    // Touching a mapping beyond the end of a truncated object raises SIGBUS under POSIX mmap, so
    // the read runs in a death-test child. Exit 0 means the read gave no value, 3 a failed setup
    // and 4 a value.
    EXPECT_EXIT(
        {
            CounterBlock block(shrunk);
            const int fd = ::shm_open(("/" + shrunk).c_str(), O_RDWR, 0);
            if (fd < 0 || ::ftruncate(fd, 0) != 0) std::_Exit(3);
            std::_Exit(block.ReadFirstCounter().has_value() ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "");

    // A zero-size block left by a crash is taken over and starts at 0.
    const std::string leftover = Name("-leftover");
    // A zero-length block is grown and zeroed, not refused.
    MakeBlock(leftover, 0, "");
    std::optional<std::int32_t> first;
    EXPECT_NO_THROW(first = CounterBlock(leftover).ReadFirstCounter());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(BlockBytes(leftover), std::string(kCounterBlockSize, '\0'));

    // A FIFO under the name would block a read: refused, with a reason.
    const std::string fifo = Name("-fifo");
    // Made directly in /dev/shm, so shm_open meets a FIFO under the name.
    ASSERT_EQ(::mkfifo(("/dev/shm/" + fifo).c_str(), 0600), 0);
    try {
        CounterBlock block(fifo);
        ADD_FAILURE() << "a FIFO was used as the counter block";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("/" + fifo + " is not a shared memory block"),
                  std::string::npos)
            << e.what();
    }
}

// The relay only reads a number from the block, so whoever owns it and
// whoever may write it, its counter is shown.
TEST_F(SharedMemoryTest, CounterBlockOfAnyOwnerOrModeIsRead) {
    // Blocks with loose modes or a different owner are still read: each case stores 42 as the
    // first counter and expects it back.
    const struct {
        const char* label;
        mode_t mode;
        uid_t owner;  // 0: the test's own user
    } cases[] = {
        {"group-writable", 0660, 0},
        {"writable by all", 0666, 0},
        {"another user's", 0644, 65534},
        {"another user's, owner-only", 0600, 65534},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.owner != 0 && ::geteuid() != 0) continue;  // only root can give a block away
        const std::string name =
            Name(std::string("-") + std::to_string(c.mode) + "-" + std::to_string(c.owner));
        MakeBlock(name, kCounterBlockSize, std::string("\x2A\0\0\0", 4));
        const std::string path = "/dev/shm/" + name;
        // chmod and chown act on the /dev/shm entry directly, after MakeBlock created it as 0600.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        if (c.owner != 0) {
            ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
        }
        std::optional<std::int32_t> first;
        EXPECT_NO_THROW(first = CounterBlock(name).ReadFirstCounter());
        EXPECT_EQ(first, 42);
    }
}

// A sibling of another user that lets the relay's user only read its block.
TEST_F(SharedMemoryTest, CounterBlockThatMayOnlyBeReadIsRead) {
    // The child switches to another user and group, which needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string name = Name();
    MakeBlock(name, kCounterBlockSize, std::string("\x2A\0\0\0", 4));
    ASSERT_EQ(::chmod(("/dev/shm/" + name).c_str(), 0644), 0);
    // setgid runs first because, once setuid has dropped root, the process can no longer change
    // its group. Exit 0 means 42 was read, 3 a failed switch, 4 a wrong value and 5 a throw.
    EXPECT_EXIT(
        {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
            try {
                std::_Exit(CounterBlock(name).ReadFirstCounter() == 42 ? 0 : 4);
            } catch (...) {
                std::_Exit(5);
            }
        },
        ::testing::ExitedWithCode(0), "");
}

// A read that meets the sibling's update may mix old and new bytes: only a
// value two reads in a row agree on is taken, and the reads are bounded.
TEST(CounterSettlingTest, TakesAValueTwoReadsInARowAgreeOn) {
    // Each case feeds SettledValue a fixed list of reads, then checks the value it settles on and
    // how many reads it used.
    const struct {
        const char* label;
        std::vector<std::optional<std::int32_t>> reads;
        std::optional<std::int32_t> settled;
        std::size_t used;
    } cases[] = {
        {"steady", {7, 7, 9}, 7, 2},
        {"torn, then settled", {511, 256, 256}, 256, 3},
        {"torn to 0 on the way down", {256, 0, 255, 255}, 255, 4},
        {"never settles", {1, 2, 3, 4, 5, 6, 7, 8, 9, 9}, std::nullopt, 8},
        {"block shrank", {std::nullopt, std::nullopt}, std::nullopt, 1},
    };
    // "511, 256, 256" settles at 256 on the third read. "never settles" stops after the 8 reads
    // the case expects and never reaches the pair of 9s. An empty first read ends at once, after
    // one read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::size_t used = 0;
        const auto read = [&]() -> std::optional<std::int32_t> {
            // Beyond the end of the list every read gives no value, as a shrunk block would.
            return used < c.reads.size() ? c.reads[used++] : std::nullopt;
        };
        EXPECT_EQ(SettledValue(read, CounterBlock::kMaxCounterReads), c.settled);
        EXPECT_EQ(used, c.used);
    }
}

}  // namespace
}  // namespace mirant::host
