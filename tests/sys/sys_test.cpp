/*
 * Checks the thin system wrappers against the real file system, each file test working in its own
 * TempFolder. UniqueFd must close what it owns on destruction and on move-assignment, and give the
 * descriptor up on Release. ReplaceFile writes through a caller's callback into a new file beside
 * the target and then puts it under the name, reporting the failing step, errno and path. Counting
 * the folder's entries shows that no new file is left behind. CreateNewFile, ReadRegularFile,
 * MakeUnixAddress and EqualIgnoringAsciiCase are checked at their edges: existing names and links,
 * size limits, FIFOs, path length, and the letters next to A–Z.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "../fakes/temp_folder.h"
#include "sys/ascii.h"
#include "sys/file_io.h"
#include "sys/regular_file.h"
#include "sys/unique_fd.h"
#include "sys/unix_address.h"

namespace mirant::sys {
namespace {

namespace fs = std::filesystem;
using mirant::testing::ReadFile;
using mirant::testing::TempFolder;
using mirant::testing::WriteFile;

// F_GETFD returns -1 for a descriptor that is not open and changes nothing, so it probes whether
// the descriptor is open without side effects.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// directory_iterator skips "." and "..", so this counts only real entries.
std::size_t EntriesIn(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

// Move-assignment must close the descriptor fd held before, take other's, and leave other at -1;
// leaving the scope must close the one fd then holds.
TEST(UniqueFd, ClosesWhenItGoesAndWhenReplaced) {
    int first = -1;
    {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        first = fd.get();
        ASSERT_TRUE(IsOpen(first));
        UniqueFd other(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        const int second = other.get();
        fd = std::move(other);
        EXPECT_FALSE(IsOpen(first)) << "the descriptor replaced is closed";
        EXPECT_EQ(fd.get(), second);
        EXPECT_EQ(other.get(), -1);
        // Tracks the descriptor fd now owns, so the check after the scope shows the destructor
        // closed it.
        first = second;
    }
    EXPECT_FALSE(IsOpen(first));
}

TEST(UniqueFd, ReleaseGivesTheDescriptorUpOpen) {
    int raw = -1;
    {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        // Release returns the number and leaves the object at -1, so the destructor closes
        // nothing; the caller closes it afterwards.
        raw = fd.Release();
        EXPECT_EQ(fd.get(), -1);
    }
    EXPECT_TRUE(IsOpen(raw));
    ::close(raw);
}

// The old content is longer than the new. Reading back exactly "new" shows the file was replaced,
// not overwritten in place, since that would keep the old tail. One entry shows no new file is
// left beside it.
TEST(ReplaceFile, ReplacesTheWholeFileAndLeavesNothingBeside) {
    TempFolder temp("sys");
    const fs::path file = temp.path() / "out.txt";
    WriteFile(file, "old and longer");
    FileWriteError error;
    ASSERT_TRUE(ReplaceFile(
        file, [](int fd) { return WriteAll(fd, "new"); }, error));
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(EntriesIn(temp.path()), 1u);
}

TEST(ReplaceFile, AFailedWriteLeavesTheOldFileAndRemovesTheNewOne) {
    TempFolder temp("sys");
    const fs::path file = temp.path() / "out.txt";
    WriteFile(file, "old");
    FileWriteError error;
    const bool replaced = ReplaceFile(
        file,
        [](int fd) {
            WriteAll(fd, "partial");
            // Set after WriteAll so that ENOSPC is the errno seen when the callback reports
            // failure; the test expects ReplaceFile to record exactly this value.
            errno = ENOSPC;
            return false;
        },
        error);
    EXPECT_FALSE(replaced);
    EXPECT_STREQ(error.step, "write");
    EXPECT_EQ(error.error, ENOSPC);
    // On a failed write the error names the new file in the same folder, not the target, and that
    // file is gone again, as the single entry shows.
    EXPECT_EQ(error.path.parent_path(), temp.path());
    EXPECT_NE(error.path, file) << "the new file is named, not the old one";
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_EQ(EntriesIn(temp.path()), 1u);
}

TEST(ReplaceFile, SaysWhichStepFailed) {
    TempFolder temp("sys");
    FileWriteError error;
    EXPECT_FALSE(ReplaceFile(
        temp.path() / "missing" / "out.txt", [](int fd) { return WriteAll(fd, "x"); }, error));
    // The missing parent folder makes the first step, creating the new file, fail with ENOENT.
    EXPECT_STREQ(error.step, "create");
    EXPECT_EQ(error.error, ENOENT);

    // A folder in the way cannot be replaced by a file.
    fs::create_directory(temp.path() / "folder");
    EXPECT_FALSE(ReplaceFile(
        temp.path() / "folder", [](int fd) { return WriteAll(fd, "x"); }, error));
    // Here the failure is at the final step, so the error names the target path. The single
    // remaining entry is the folder itself, which means the new file was removed.
    EXPECT_STREQ(error.step, "replace");
    EXPECT_EQ(error.path, temp.path() / "folder");
    EXPECT_EQ(error.error, EISDIR);
    EXPECT_EQ(EntriesIn(temp.path()), 1u);
}

TEST(ReplaceFile, KeepsTheNewFileOpenWhenAsked) {
    TempFolder temp("sys");
    const fs::path file = temp.path() / "out.txt";
    UniqueFd kept;
    FileWriteError error;
    ASSERT_TRUE(ReplaceFile(
        file, [](int fd) { return WriteAll(fd, "lines"); }, error, &kept));
    // With the optional last argument, the new file's descriptor is handed to the caller instead
    // of being closed.
    ASSERT_GE(kept.get(), 0);
    char buffer[8] = {};
    // pread reads at offset 0 without depending on where the write left the file offset. Five
    // bytes is the length of "lines".
    EXPECT_EQ(::pread(kept.get(), buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "lines");
    struct stat byName {
    }, byFd{};
    ASSERT_EQ(::stat(file.c_str(), &byName), 0);
    ASSERT_EQ(::fstat(kept.get(), &byFd), 0);
    // Equal inode numbers show the kept descriptor is the file now under the name, not a separate
    // copy.
    EXPECT_EQ(byName.st_ino, byFd.st_ino) << "the descriptor is the file now under the name";
}

TEST(CreateNewFile, WritesOnlyWhereNothingIs) {
    TempFolder temp("sys");
    const fs::path file = temp.path() / "new.ini";
    // Returns 0 on success and an errno value otherwise; EEXIST leaves the existing content as it
    // was.
    EXPECT_EQ(CreateNewFile(file, "text", 0644), 0);
    EXPECT_EQ(ReadFile(file), "text");
    EXPECT_EQ(CreateNewFile(file, "other", 0644), EEXIST);
    EXPECT_EQ(ReadFile(file), "text");

    const fs::path link = temp.path() / "link.ini";
    const fs::path target = temp.path() / "target";
    fs::create_symlink(target, link);
    // A link counts as existing even when it dangles, and its target is not created through it.
    EXPECT_EQ(CreateNewFile(link, "text", 0644), EEXIST);
    EXPECT_FALSE(fs::exists(target)) << "a dangling link is not followed";
}

TEST(ReadRegularFile, TellsWhatStandsUnderTheName) {
    using Outcome = RegularFileRead::Outcome;
    TempFolder temp("sys");
    const fs::path file = temp.path() / "file";
    WriteFile(file, "12345");
    // The limit is inclusive: a 5-byte file is read in full with a limit of 5, but with a limit of
    // 4 it is TooLarge and no bytes are returned.
    RegularFileRead read = ReadRegularFile(file, 5);
    EXPECT_EQ(read.outcome, Outcome::Read);
    EXPECT_EQ(read.bytes, "12345");
    EXPECT_EQ(ReadRegularFile(file, 4).outcome, Outcome::TooLarge);
    EXPECT_TRUE(ReadRegularFile(file, 4).bytes.empty());

    EXPECT_EQ(ReadRegularFile(temp.path() / "none", 5).outcome, Outcome::Missing);
    EXPECT_EQ(ReadRegularFile(temp.path(), 5).outcome, Outcome::Directory);
    // A FIFO without a writer would block a plain open and read.
    const fs::path fifo = temp.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ReadRegularFile(fifo, 5).outcome, Outcome::NotRegular);
    EXPECT_FALSE(IsRegularFile(fifo));
    EXPECT_TRUE(IsRegularFile(file));
}

TEST(UnixAddress, HoldsThePathAndItsTerminatorUpToTheLimit) {
    const auto address = MakeUnixAddress("/run/mirant/VortanSvr");
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->address.sun_family, AF_UNIX);
    EXPECT_STREQ(address->address.sun_path, "/run/mirant/VortanSvr");
    // The length is the offset of sun_path plus the path with its terminator:
    // "/run/mirant/VortanSvr" is 21 characters, plus 1 makes 22.
    EXPECT_EQ(address->length, offsetof(sockaddr_un, sun_path) + 22);

    // One byte of sun_path is kept for the terminator, so exactly `room` characters fit and one
    // more is refused.
    const std::size_t room = sizeof(sockaddr_un::sun_path) - 1;
    EXPECT_TRUE(MakeUnixAddress(std::string(room, 'n')).has_value());
    EXPECT_FALSE(MakeUnixAddress(std::string(room + 1, 'n')).has_value());
    EXPECT_FALSE(MakeUnixAddress("")) << "an empty path would be an abstract name";
    // A path with an embedded NUL is refused too, since it could not be stored as a terminated
    // string.
    EXPECT_FALSE(MakeUnixAddress(std::string_view("/a\0b", 4)));
}

// '@' and '`', like '[' and '{', differ by the same 0x20 as upper- and lower-case letters but are
// not letters, so only A–Z and a–z fold.
TEST(Ascii, FoldsOnlyTheLettersAToZ) {
    EXPECT_TRUE(EqualIgnoringAsciiCase("Optrek.EXE", "optrek.exe"));
    EXPECT_FALSE(EqualIgnoringAsciiCase("optrek.exe", "optrek.ex"));
    EXPECT_FALSE(EqualIgnoringAsciiCase("\xC3\x89", "\xC3\xA9")) << "É and é stay apart";
    EXPECT_FALSE(EqualIgnoringAsciiCase("@", "`")) << "neighbours of the letters do not fold";
    EXPECT_FALSE(EqualIgnoringAsciiCase("[", "{"));
}

}  // namespace
}  // namespace mirant::sys
