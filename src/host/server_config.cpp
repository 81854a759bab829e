#include "host/server_config.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/profile_text.h"
#include "sys/file_io.h"
#include "sys/regular_file.h"

namespace mirant::host {
namespace {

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

// Why the file could not be read, for the problem line.
std::string ReadProblem(const sys::RegularFileRead& file) {
    using Outcome = sys::RegularFileRead::Outcome;
    if (file.outcome == Outcome::NotRegular) return "not a regular file";
    if (file.outcome == Outcome::TooLarge) return "larger than 1 MiB";
    return std::strerror(file.error);
}

std::string DefaultFileText() {
    std::string text;
    for (const PeerSection& section : kPeerSections) {
        if (!text.empty()) text += '\n';
        text += '[';
        text += section.name;
        text += "]\n";
        text += kSvrIpKey;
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
        std::error_code linkError;
        const std::filesystem::path target = std::filesystem::read_symlink(file, linkError);
        if (error == EEXIST && !linkError) {
            // "File exists" would send the operator looking for a file.
            throw ServerConfigError("Cannot create " + file.string() + ": a link to " +
                                    target.string() +
                                    ", which does not exist, is in its place (not followed)");
        }
        ThrowCannotCreate(file, error);
    }
}

}  // namespace

std::filesystem::path IniFileName(const std::filesystem::path& folder) {
    return folder / kServerConfigFileName;
}

ServerConfigFile ReadServerConfig(const std::filesystem::path& iniFileName) {
    ServerConfigFile result;
    // Only a regular file is read.
    using Outcome = sys::RegularFileRead::Outcome;
    const sys::RegularFileRead file = sys::ReadRegularFile(iniFileName, kMaxFileSize);
    if (file.outcome == Outcome::Missing) {
        result.state = ServerConfigFile::State::Missing;
    } else if (file.outcome == Outcome::Directory) {
        result.state = ServerConfigFile::State::Directory;
    } else if (file.outcome != Outcome::Read) {
        result.state = ServerConfigFile::State::Unreadable;
        result.unreadable = ReadProblem(file);
    } else if (const std::optional<std::string> text =
                   DecodeProfileBytes(file.bytes, result.unreadable)) {
        result.state = ServerConfigFile::State::Read;
        result.profile.emplace(*text);
    } else {
        result.state = ServerConfigFile::State::Unreadable;
    }
    return result;
}

std::string LoadServerConfig(const std::filesystem::path& iniFileName, relay::PeerAddresses& peers,
                             std::string& problem) {
    problem.clear();
    for (const PeerSection& section : kPeerSections) peers.*section.address = kDefaultSvrIp;
    const auto panel5 = [&] { return peers.OtherUdpSvrIp + ":7499"; };

    using State = ServerConfigFile::State;
    const ServerConfigFile file = ReadServerConfig(iniFileName);
    // A folder of that name is no configuration file: creating the file then
    // fails and says so.
    if (file.state == State::Directory) ThrowCannotCreate(iniFileName, EISDIR);
    if (file.state == State::Missing) {
        CreateDefaultFile(iniFileName);
        return panel5();
    }
    if (file.state == State::Unreadable) {
        problem = "Cannot read " + iniFileName.string() + " (" + file.unreadable +
                  "); using the defaults for CONTENTS, OTHERSVR and MSGSVR: " + kDefaultSvrIp;
        return panel5();
    }

    const ProfileText& profile = *file.profile;
    std::vector<const char*> defaulted;
    for (const PeerSection& section : kPeerSections) {
        if (auto value = profile.Get(section.name, kSvrIpKey)) {
            peers.*section.address = std::move(*value);
        } else {
            defaulted.push_back(section.name);
        }
    }
    if (profile.ProblemCount() != 0) {
        problem = iniFileName.string() + ": cannot read " + profile.DescribeProblems() + "; ";
        problem += defaulted.empty()
                       ? std::string("every address was read")
                       : "using the defaults for " + JoinNames(defaulted) + ": " + kDefaultSvrIp;
    }
    return panel5();
}

}  // namespace mirant::host
