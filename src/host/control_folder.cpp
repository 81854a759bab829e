/*
 * Finds and vets the per-user folder for the lock and the socket. ControlFolder reads the user id,
 * two variables and the ownership of /run/user/<uid>, then ChooseControlFolder picks a path in a
 * fixed order of preference. CheckControlFolder refuses links, foreign owners and group or other
 * write access, and PrepareControlFolder creates the folder first when it is missing.
 */
#include "host/control_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace mirant::host {
namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable becomes empty, which Absolute rejects, so unset and empty are treated
    // alike.
    return value != nullptr ? value : "";
}

bool Absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

}  // namespace

std::filesystem::path ChooseControlFolder(const FolderEnvironment& env) {
    // The override wins even for root. For uid 1000 with no variables and no owned session folder,
    // the result is /tmp/mirant-1000.
    if (Absolute(env.overrideDir)) return env.overrideDir;
    if (env.uid == 0) return "/run/mirant";
    if (Absolute(env.runtimeDir)) return std::filesystem::path(env.runtimeDir) / "mirant";
    const std::string uid = std::to_string(env.uid);
    if (env.sessionDirIsOurs) return std::filesystem::path("/run/user") / uid / "mirant";
    return "/tmp/mirant-" + uid;
}

std::filesystem::path ControlFolder() {
    FolderEnvironment env;
    env.uid = ::geteuid();
    env.overrideDir = Variable("MIRANT_RUNTIME_DIR");
    env.runtimeDir = Variable("XDG_RUNTIME_DIR");
    struct stat session {};
    const std::string sessionDir = "/run/user/" + std::to_string(env.uid);
    // lstat means a link at /run/user/<uid> does not count as the session folder.
    env.sessionDirIsOurs = ::lstat(sessionDir.c_str(), &session) == 0 && S_ISDIR(session.st_mode) &&
                           session.st_uid == env.uid;
    return ChooseControlFolder(env);
}

bool CheckControlFolder(const std::filesystem::path& folder, bool& missing, std::string& error) {
    missing = false;
    struct stat info {};
    // lstat means a link to a folder fails the S_ISDIR test below.
    if (::lstat(folder.c_str(), &info) != 0) {
        // Only ENOENT counts as missing; errors such as EACCES are refusals.
        missing = errno == ENOENT;
        error = "Cannot use the folder " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = "Cannot use the folder " + folder.string() + ": not a folder";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        error = "Cannot use the folder " + folder.string() + ": it belongs to another user (uid " +
                std::to_string(info.st_uid) + ")";
        return false;
    }
    // Only the write bits matter; group or other read and search access is allowed.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "Cannot use the folder " + folder.string() + ": other users can write in it";
        return false;
    }
    return true;
}

bool PrepareControlFolder(const std::filesystem::path& folder, std::string& error) {
    // An existing path is accepted here and left to the check, which rejects it unless it is a
    // fitting folder. The umask can narrow the 0700 mode further.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "Cannot make the folder " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    bool missing = false;
    return CheckControlFolder(folder, missing, error);
}

}  // namespace mirant::host
