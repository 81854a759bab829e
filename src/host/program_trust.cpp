#include "host/program_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace mirant::host {
namespace {

bool OwnerTrusted(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// Checks `path` (absolute) and every folder above it; empty when all pass.
// `itself` names the path's last entry in the answer.
std::string WhyNotTrustedChain(const std::filesystem::path& path, const std::string& itself) {
    const auto Described = [&](const std::filesystem::path& at, bool folder) {
        return folder ? "the folder " + at.string() : itself;
    };
    uid_t entryOwner = 0;  // lstat owner of the entry below the folder in hand
    bool folder = false;
    for (std::filesystem::path at = path;; at = at.parent_path()) {
        struct stat status {};
        if (::stat(at.c_str(), &status) != 0) {
            return "cannot check " + Described(at, folder) + ": " + std::strerror(errno);
        }
        if (!OwnerTrusted(status.st_uid)) {
            return Described(at, folder) + " belongs to user " + std::to_string(status.st_uid);
        }
        const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // In a sticky folder only an entry's owner (or root) may remove or
        // rename it, so what lies below stays ours.
        const bool sticky = folder && (status.st_mode & S_ISVTX) != 0 && OwnerTrusted(entryOwner);
        if (othersWrite && !sticky) {
            return Described(at, folder) + " is writable by " +
                   ((status.st_mode & S_IWOTH) != 0 ? "others" : "its group");
        }
        if (at == at.root_path() || at.parent_path() == at) return {};
        struct stat link {};
        entryOwner = ::lstat(at.c_str(), &link) == 0 ? link.st_uid : status.st_uid;
        folder = true;
    }
}

}  // namespace

std::string WhyNotTrusted(const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::path given = std::filesystem::absolute(file, error).lexically_normal();
    if (error) return "cannot check " + file.string() + ": " + error.message();
    if (std::string problem = WhyNotTrustedChain(given, "it"); !problem.empty()) return problem;
    const std::filesystem::path resolved = std::filesystem::canonical(given, error);
    if (error) return "cannot check " + given.string() + ": " + error.message();
    return resolved == given ? std::string()
                             : WhyNotTrustedChain(resolved, "its target " + resolved.string());
}

}  // namespace mirant::host
