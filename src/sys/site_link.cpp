#include "sys/site_link.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace mirant::sys {
namespace {

// Links lead to links at most this often: a site points a file at another
// disk with one, rarely two; more is a loop.
constexpr int kMaxLinks = 8;

}  // namespace

bool LinkMayBeFollowed(const struct stat& folder, const struct stat& link) {
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || link.st_uid == folder.st_uid;
}

SiteLink ResolveSiteLink(const std::filesystem::path& path) {
    SiteLink result;
    std::filesystem::path name = path;
    for (int depth = 0; depth <= kMaxLinks; ++depth) {
        struct stat link {};
        if (::lstat(name.c_str(), &link) != 0) {
            if (result.isLink && errno == ENOENT) {
                result.refusal = "a link to nothing (" + name.string() + ")";
            }
            result.file = name;
            return result;
        }
        if (!S_ISLNK(link.st_mode)) {
            result.file = name;
            return result;
        }
        if (depth == kMaxLinks) break;
        if (!result.isLink) {
            result.isLink = true;
            result.linkDevice = link.st_dev;
            result.linkInode = link.st_ino;
        }
        std::filesystem::path folder = name.parent_path();
        if (folder.empty()) folder = ".";
        struct stat folderStatus {};
        if (::stat(folder.c_str(), &folderStatus) != 0) {
            result.refusal =
                std::string("a link in a folder that cannot be looked at: ") + std::strerror(errno);
            return result;
        }
        if (!LinkMayBeFollowed(folderStatus, link)) {
            result.refusal = "a link (" + name.string() +
                             ") in a folder others can write, not made by the folder's owner";
            return result;
        }
        std::error_code error;
        std::filesystem::path target = std::filesystem::read_symlink(name, error);
        if (error) {
            result.refusal = "a link that cannot be read: " + error.message();
            return result;
        }
        if (target.is_relative()) target = folder / target;
        name = target.lexically_normal();
    }
    result.refusal = "too many links in a row";
    return result;
}

UniqueFd OpenForAppend(const std::filesystem::path& path, std::string& error) {
    const SiteLink name = ResolveSiteLink(path);
    if (!name.refusal.empty()) {
        error = name.refusal;
        return UniqueFd();
    }
    // Non-blocking: a FIFO under the name would otherwise hold the open (and
    // the thread doing it) until a reader came.
    int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC;
    // Through a link only to a file that is there (a link to nothing was
    // refused above; one whose file vanished since is not made again).
    if (!name.isLink) flags |= O_CREAT;
    UniqueFd fd(::open(name.file.c_str(), flags, 0644));
    if (fd.get() < 0) {
        // A FIFO with no reader: the open says "no such device".
        error = errno == ENXIO ? "not a regular file" : std::strerror(errno);
        return fd;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        error = std::strerror(errno);
        return UniqueFd();
    }
    if (!S_ISREG(status.st_mode)) {
        error = "not a regular file";
        return UniqueFd();
    }
    if (name.isLink) {
        // The link judged must still be the one under the name: another put
        // there since has not been judged.
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode) ||
            link.st_dev != name.linkDevice || link.st_ino != name.linkInode) {
            error = "the link changed while it was opened";
            return UniqueFd();
        }
    }
    return fd;
}

}  // namespace mirant::sys
