// Whether a sibling program may be started: the relay often runs as root
// (the service, `sudo mirant`), and a program file that another user can
// change, or that lies in a folder another user can change, would run that
// user's code with the relay's powers.
#pragma once

#include <filesystem>
#include <string>

namespace mirant::host {

// Empty when `file` may be executed: the file, and every folder from its
// folder up to "/", belongs to root or to this process's user and is not
// writable by group or others. A folder others may write is accepted only
// when it has the sticky bit (as /tmp) and the entry below it on the path
// belongs to root or this user, so nobody else can replace that entry. The
// path is checked as given and, when it leads through symbolic links, as
// resolved. Otherwise why not, naming what is at fault: "it is writable by
// others", "the folder /var/lib/mirant belongs to user 1000", "its target
// /srv/x belongs to user 1000".
std::string WhyNotTrusted(const std::filesystem::path& file);

}  // namespace mirant::host
