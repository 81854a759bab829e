#include "host/server_config.h"

#include <INIReader.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace mirant::host {
namespace {

constexpr const char* kKey = "SVRIP";
constexpr const char* kContents = "CONTENTS";
constexpr const char* kOtherSvr = "OTHERSVR";
constexpr const char* kMsgSvr = "MSGSVR";

// inih joins a key given twice into one value, one line each; the first one
// counts, as it would for any other INI reader.
std::string ReadSvrIp(const INIReader& reader, const char* section) {
    std::string value = reader.Get(section, kKey, kDefaultSvrIp);
    if (const auto newline = value.find('\n'); newline != std::string::npos) {
        value.resize(newline);
    }
    return value;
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
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) ThrowCannotCreate(file, errno);
    const std::string text = DefaultFileText();
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            ::close(fd);
            // A half-written file would be read as it stands at the next
            // start; leave none rather than a wrong one.
            ::unlink(file.c_str());
            ThrowCannotCreate(file, error);
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(file.c_str());
        ThrowCannotCreate(file, error);
    }
}

}  // namespace

std::filesystem::path IniFileName(const std::filesystem::path& folder) {
    return folder / kServerConfigFileName;
}

std::string LoadServerConfig(const std::filesystem::path& iniFileName,
                             relay::PeerAddresses& peers) {
    std::error_code error;
    // A folder of that name is no configuration file: creating the file then
    // fails and says so.
    const bool exists = std::filesystem::exists(iniFileName, error) &&
                        !std::filesystem::is_directory(iniFileName, error);
    if (exists) {
        // A file that cannot be opened reads as one without keys.
        const INIReader reader(iniFileName.string());
        peers.contentsSvrIp = ReadSvrIp(reader, kContents);
        peers.otherUdpSvrIp = ReadSvrIp(reader, kOtherSvr);
        peers.msgSvrIp = ReadSvrIp(reader, kMsgSvr);
    } else {
        peers.contentsSvrIp = kDefaultSvrIp;
        peers.otherUdpSvrIp = kDefaultSvrIp;
        peers.msgSvrIp = kDefaultSvrIp;
        CreateDefaultFile(iniFileName);
    }
    return peers.otherUdpSvrIp + ":7499";
}

}  // namespace mirant::host
