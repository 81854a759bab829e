// The folder that holds the relay's instance lock and its control socket.
//
// Only the relay's own user can write it, so no other local user can take
// the instance first, stand in for the relay, or reach its requests. Each
// user has a folder of their own, and root (the service) has /run/mirant:
// a copy of another user is kept out by the fixed ports instead
// (port_holders.h).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace mirant::host {

// The lock and the socket are named after the program's single-instance
// name: "VortanSvr.lock" and "VortanSvr" in the folder.
inline constexpr std::string_view kInstanceName = "VortanSvr";

// What the choice of the folder depends on, read from the process.
struct FolderEnvironment {
    uid_t uid = 0;
    std::string overrideDir;        // $MIRANT_RUNTIME_DIR
    std::string runtimeDir;         // $XDG_RUNTIME_DIR
    bool sessionDirIsOurs = false;  // /run/user/<uid> is a folder of this user
};

// The folder for `env`: $MIRANT_RUNTIME_DIR when set; for root /run/mirant
// (the service's runtime folder, whatever a login shell set); otherwise
// $XDG_RUNTIME_DIR/mirant, else /run/user/<uid>/mirant when that session
// folder is ours (so a cron job finds the desktop's relay), else
// /tmp/mirant-<uid>. Relative paths in the variables are ignored.
std::filesystem::path ChooseControlFolder(const FolderEnvironment& env);

// The folder for this process.
std::filesystem::path ControlFolder();

// Whether `folder` is fit to hold the lock: a real folder (no link), owned
// by this process's user, writable by nobody else. `missing` tells a folder
// that does not exist (no relay has run) from one that is refused.
bool CheckControlFolder(const std::filesystem::path& folder, bool& missing, std::string& error);

// Makes `folder` (mode 0700; its parent must exist) when missing, then
// checks it as CheckControlFolder does. False with the reason.
bool PrepareControlFolder(const std::filesystem::path& folder, std::string& error);

}  // namespace mirant::host
