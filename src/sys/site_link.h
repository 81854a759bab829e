// Names a site may have made a symbolic link on purpose (a capture file
// pointed at another disk), and opening such a file for appending without
// ever waiting on what stands under its name.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "sys/unique_fd.h"

namespace mirant::sys {

// Whether a link in `folder` may be followed, in the sense of the kernel's
// protected-symlinks rule: nobody but the folder's owner can have put it
// there (the folder is writable by its owner only), or the folder's owner
// made it.
bool LinkMayBeFollowed(const struct stat& folder, const struct stat& link);

// What a name stands for.
struct SiteLink {
    // The file to open or replace: the name itself when it is no link (or
    // nothing has it yet), otherwise the file the links lead to.
    std::filesystem::path file;
    bool isLink = false;
    // When not empty, the name must not be used and this says why (a link
    // others could have made, a link to nothing, a loop).
    std::string refusal;
    // The first link, so that an open through it can check it is still the
    // one that was judged.
    dev_t linkDevice = 0;
    ino_t linkInode = 0;
};

// Follows `path` through the links that LinkMayBeFollowed allows, each judged
// in its own folder. A link to nothing is refused: the disk it points to may
// not be mounted, and following it would create the file elsewhere.
SiteLink ResolveSiteLink(const std::filesystem::path& path);

// Opens `path` for appending (write only, O_APPEND), creating it when nothing
// has the name. A link is followed as ResolveSiteLink allows. The open never
// waits (O_NONBLOCK: a FIFO without a reader fails at once) and anything but
// a regular file is refused. On failure: an invalid descriptor, and `error`
// says why in a few words (the system's reason, or the refusal).
UniqueFd OpenForAppend(const std::filesystem::path& path, std::string& error);

}  // namespace mirant::sys
