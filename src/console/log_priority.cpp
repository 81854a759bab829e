#include "console/log_priority.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <string>

namespace mirant::console {
namespace {

enum class Match : std::uint8_t { Prefix, Contains };

struct Rule {
    Match match;
    std::string_view text;
    LogPriority priority;
};

// The first rule that matches decides; the order matters where a narrower
// rule stands before a broader one ("Cannot resolve host" before "Cannot ").
constexpr std::array kRules{
    // Frames that reached no file: data lost.
    Rule{Match::Contains, " frames lost)", LogPriority::Error},
    Rule{Match::Contains, " frames missing from log.txt)", LogPriority::Error},
    // The relay goes on with what it has.
    Rule{Match::Prefix, "Cannot resolve host ", LogPriority::Warning},
    Rule{Match::Prefix, "Cannot notify the service manager", LogPriority::Warning},
    // The earlier log.txt is replaced all the same: the last session is saved.
    Rule{Match::Prefix, "Cannot keep the previous ", LogPriority::Warning},
    Rule{Match::Contains, "VortanSvr.ini", LogPriority::Warning},
    // Sockets that cannot be opened, bound, listened on or sent from.
    Rule{Match::Prefix, "Cannot ", LogPriority::Error},
    Rule{Match::Prefix, "Could not bind socket ", LogPriority::Error},
    // Rejected datagrams ("▶ CRC 오류", "▶ PACKET LENGTH 오류", ...).
    Rule{Match::Contains, " 오류", LogPriority::Error},
    // Failures the 7499, 7498 and 7497 endpoints report.
    Rule{Match::Prefix, "Other : ", LogPriority::Error},
    Rule{Match::Prefix, "Msg : ", LogPriority::Error},
    Rule{Match::Prefix, "Msg-Relay : ", LogPriority::Error},
    Rule{Match::Contains, " Execution Failed", LogPriority::Error},
    Rule{Match::Prefix, "Frames kept in ", LogPriority::Warning},
    // Captures the disk floor held back, and siblings that were not started.
    Rule{Match::Prefix, "Left out while the disk was low", LogPriority::Error},
    Rule{Match::Prefix, "▷ Not Executed : ", LogPriority::Error},
    Rule{Match::Contains, " paused: ", LogPriority::Warning},  // "Capture to … paused: …"
    Rule{Match::Prefix, "Session file ", LogPriority::Warning},
    Rule{Match::Contains, "net.core.rmem_max limits them", LogPriority::Warning},
    Rule{Match::Prefix, "▷ Still running : ", LogPriority::Warning},
    Rule{Match::Prefix, "> Sevice IP not valid", LogPriority::Warning},
    Rule{Match::Prefix, "Shared memory ", LogPriority::Warning},
    Rule{Match::Contains, " log lines dropped", LogPriority::Warning},
};

// "… repeated N times: <line>" names the line it counts.
std::string_view CountedLine(std::string_view line) {
    constexpr std::string_view kHead = "… repeated ";
    constexpr std::string_view kTail = " times: ";
    if (!line.starts_with(kHead)) return line;
    const std::size_t tail = line.find(kTail, kHead.size());
    if (tail == std::string_view::npos) return line;
    return line.substr(tail + kTail.size());
}

}  // namespace

LogPriority LinePriority(std::string_view line) {
    line = CountedLine(line);
    for (const Rule& rule : kRules) {
        const bool hit = rule.match == Match::Prefix ? line.starts_with(rule.text)
                                                     : line.find(rule.text) != line.npos;
        if (hit) return rule.priority;
    }
    return LogPriority::Info;
}

std::string_view PriorityPrefix(LogPriority priority) {
    switch (priority) {
        case LogPriority::Error:
            return "<3>";
        case LogPriority::Warning:
            return "<4>";
        case LogPriority::Info:
            break;
    }
    return "<6>";
}

bool IsJournalStream(int fd, const char* journalStream) {
    if (journalStream == nullptr) return false;
    const std::string_view text(journalStream);
    const std::size_t colon = text.find(':');
    if (colon == text.npos) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    const char* end = text.data() + text.size();
    const auto [deviceEnd, deviceError] = std::from_chars(text.data(), text.data() + colon, device);
    const auto [inodeEnd, inodeError] = std::from_chars(text.data() + colon + 1, end, inode);
    if (deviceError != std::errc() || deviceEnd != text.data() + colon ||
        inodeError != std::errc() || inodeEnd != end || colon == 0 || colon + 1 == text.size()) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace mirant::console
