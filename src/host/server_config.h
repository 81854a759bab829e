// The peer addresses in VortanSvr.ini beside the executable.
//
// The file has three sections, each with one key SVRIP: CONTENTS (the
// contents application, ports 8090 to 8092), OTHERSVR (the peer relay, port
// 7499) and MSGSVR (the message server, port 7497). The values are taken as
// text, unchecked.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/profile_text.h"
#include "relay/relay_state.h"

namespace mirant::host {

inline constexpr const char* kServerConfigFileName = "VortanSvr.ini";
inline constexpr const char* kDefaultSvrIp = "127.0.0.1";
inline constexpr const char* kSvrIpKey = "SVRIP";

// The three sections in the order of a new file, with the address each gives.
struct PeerSection {
    const char* name;
    std::string relay::PeerAddresses::*address;
};
inline constexpr PeerSection kPeerSections[] = {
    {"CONTENTS", &relay::PeerAddresses::ContentsSvrIp},
    {"OTHERSVR", &relay::PeerAddresses::OtherUdpSvrIp},
    {"MSGSVR", &relay::PeerAddresses::MsgSvrIp},
};

// The file could not be created; what() names the file and the reason.
class ServerConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// IniFileName: the configuration file in `folder` (the executable's folder).
std::filesystem::path IniFileName(const std::filesystem::path& folder);

// What a start finds under the file's name, read and never written.
struct ServerConfigFile {
    enum class State {
        Read,        // `profile` holds its lines
        Missing,     // nothing has the name (a start creates the file)
        Directory,   // a folder has the name (a start cannot create the file)
        Unreadable,  // see `unreadable`; a start uses the defaults
    };
    State state = State::Missing;
    std::string unreadable;  // why, e.g. "not a regular file"
    std::optional<ProfileText> profile;
};
ServerConfigFile ReadServerConfig(const std::filesystem::path& iniFileName);

// Fills `peers` from `iniFileName` and returns Panel5's caption (the peer
// relay's address followed by ":7499").
//
// An existing file is only read, never written, as profile_text.h describes:
// a missing key gives "127.0.0.1", a key present with an empty value gives "".
// Only a regular file is read. A missing file is created holding the three
// defaults; a link or anything else in the way is left alone. If it cannot be
// created, `peers` already holds the defaults when ServerConfigError is
// thrown.
//
// A file that cannot be read at all (not a regular file, unreadable, UTF-16
// without its byte order mark) gives the three defaults. Otherwise each line
// counts on its own, and the lines that cannot be read as they stand are
// named by number. Either is described in `problem` as one line naming the
// file and the defaults in use; `problem` is empty when the file was read as
// it should be.
std::string LoadServerConfig(const std::filesystem::path& iniFileName, relay::PeerAddresses& peers,
                             std::string& problem);

}  // namespace mirant::host
