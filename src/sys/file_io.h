// Whole writes and copies, new files of a name nobody had, and the two safe
// ways to write a file: replacing one by rename, and creating one only where
// nothing is.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "sys/unique_fd.h"

namespace mirant::sys {

// write() until everything is out; a regular file may take less than asked.
// False with errno set on failure (EIO when nothing more is taken).
bool WriteAll(int fd, const char* data, std::size_t size);
inline bool WriteAll(int fd, std::string_view bytes) {
    return WriteAll(fd, bytes.data(), bytes.size());
}

// Copies the first `size` bytes of `from` to the current position of `to`,
// through a fixed buffer. False with errno set on failure (ENODATA when
// `from` is shorter).
bool CopyAll(int from, int to, std::uint64_t size);

// Creates `<base>.<random>`, a name no file had: O_EXCL fails on any name
// already taken, a symbolic link included, so nothing planted beside the
// file is ever opened, truncated or replaced. `access` is O_WRONLY or O_RDWR.
// Returns an invalid descriptor with errno set on failure; `created` holds
// the name.
UniqueFd CreateUnique(const std::filesystem::path& base, std::filesystem::path& created,
                      int access);

// Which step of a file write failed: "create", "write" or "replace", the file
// it concerned and the system's reason.
struct FileWriteError {
    const char* step = "";
    std::filesystem::path path;
    int error = 0;
};

// Replaces `path` as a whole: `fill` writes the content to a new file beside
// it (CreateUnique), which is synced and renamed over `path`, so a crash
// mid-write never leaves a truncated file where a complete one stood. `fill`
// returns false with errno set when it cannot write. With `keep`, the new
// file stays open there (read and write); otherwise it is closed before the
// rename and a failing close counts as a failed write. On failure the new
// file is removed, `path` is untouched and `error` says which step failed:
// create or write (naming the new file) or replace (naming `path`).
bool ReplaceFile(const std::filesystem::path& path, const std::function<bool(int fd)>& fill,
                 FileWriteError& error, UniqueFd* keep = nullptr);

// Creates `path` holding `bytes`, only where nothing is: a link, even a
// dangling one, is not followed. A file that cannot be written whole is
// removed again rather than left half-written. 0, or the errno of the
// failure.
int CreateNewFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace mirant::sys
