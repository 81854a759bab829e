#include "host/server_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "host/profile_text.h"
#include "sys/file_io.h"
#include "sys/unique_fd.h"

namespace mirant::host {
namespace {

constexpr const char* kKey = "SVRIP";
constexpr const char* kContents = "CONTENTS";
constexpr const char* kOtherSvr = "OTHERSVR";
constexpr const char* kMsgSvr = "MSGSVR";

// A configuration holds three short addresses; anything this large is not
// one.
constexpr std::size_t kMaxFileSize = 1 << 20;

// "A", "A and B", "A, B and C".
std::string JoinNames(const std::vector<const char*>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// The file's bytes, or why they cannot be had. Only a regular file is read:
// opening does not wait (a FIFO has no writer to wait for), and what is not a
// regular file is refused before the first read.
struct FileBytes {
    std::optional<std::string> bytes;
    std::string problem;
    bool missing = false;    // nothing of that name: create it
    bool directory = false;  // a folder has the name
};

FileBytes ReadConfigFile(const std::filesystem::path& file) {
    FileBytes result;
    const sys::UniqueFd owner(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int fd = owner.get();
    if (fd < 0) {
        result.missing = errno == ENOENT;
        result.problem = std::strerror(errno);
        return result;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        result.problem = std::strerror(errno);
    } else if (S_ISDIR(status.st_mode)) {
        result.directory = true;
    } else if (!S_ISREG(status.st_mode)) {
        result.problem = "not a regular file";
    } else {
        std::string bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                result.problem = std::strerror(errno);
                break;
            }
            if (got == 0) {
                result.bytes = std::move(bytes);
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
            if (bytes.size() > kMaxFileSize) {
                result.problem = "larger than 1 MiB";
                break;
            }
        }
    }
    return result;
}

std::string DefaultFileText() {
    std::string text;
    for (const char* section : {kContents, kOtherSvr, kMsgSvr}) {
        if (!text.empty()) text += '\n';
        text += '[';
        text += section;
        text += "]\n";
        text += kKey;
        text += '=';
        text += kDefaultSvrIp;
        text += '\n';
    }
    return text;
}

[[noreturn]] void ThrowCannotCreate(const std::filesystem::path& file, int error) {
    throw ServerConfigError("Cannot create " + file.string() + ": " + std::strerror(error));
}

void CreateDefaultFile(const std::filesystem::path& file) {
    // Only where nothing is: a link left dangling is not followed to create
    // whatever it points to. A half-written file would be read as it stands
    // at the next start; none is left rather than a wrong one.
    if (const int error = sys::CreateNewFile(file, DefaultFileText(), 0666)) {
        ThrowCannotCreate(file, error);
    }
}

}  // namespace

std::filesystem::path IniFileName(const std::filesystem::path& folder) {
    return folder / kServerConfigFileName;
}

std::string LoadServerConfig(const std::filesystem::path& iniFileName, relay::PeerAddresses& peers,
                             std::string& problem) {
    problem.clear();
    peers.contentsSvrIp = kDefaultSvrIp;
    peers.otherUdpSvrIp = kDefaultSvrIp;
    peers.msgSvrIp = kDefaultSvrIp;
    const auto panel5 = [&] { return peers.otherUdpSvrIp + ":7499"; };

    FileBytes file = ReadConfigFile(iniFileName);
    // A folder of that name is no configuration file: creating the file then
    // fails and says so.
    if (file.directory) ThrowCannotCreate(iniFileName, EISDIR);
    if (file.missing) {
        CreateDefaultFile(iniFileName);
        return panel5();
    }
    const std::string defaults =
        std::string("using the defaults for CONTENTS, OTHERSVR and MSGSVR: ") + kDefaultSvrIp;
    if (!file.bytes) {
        problem = "Cannot read " + iniFileName.string() + " (" + file.problem + "); " + defaults;
        return panel5();
    }
    std::string reason;
    const std::optional<std::string> text = DecodeProfileBytes(*file.bytes, reason);
    if (!text) {
        problem = "Cannot read " + iniFileName.string() + " (" + reason + "); " + defaults;
        return panel5();
    }

    const ProfileText profile(*text);
    std::vector<const char*> defaulted;
    for (auto [section, address] :
         {std::pair{kContents, &peers.contentsSvrIp}, std::pair{kOtherSvr, &peers.otherUdpSvrIp},
          std::pair{kMsgSvr, &peers.msgSvrIp}}) {
        if (auto value = profile.Get(section, kKey)) {
            *address = std::move(*value);
        } else {
            defaulted.push_back(section);
        }
    }
    if (profile.ProblemLine() != 0) {
        problem = iniFileName.string() + " line " + std::to_string(profile.ProblemLine()) +
                  " cannot be read (" + profile.Problem() + "); ";
        problem += defaulted.empty()
                       ? std::string("every address was read")
                       : "using the defaults for " + JoinNames(defaulted) + ": " + kDefaultSvrIp;
    }
    return panel5();
}

}  // namespace mirant::host
