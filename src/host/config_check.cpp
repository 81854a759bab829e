/*
 * Checks the relay's server configuration and the Optrek.cfg calibration import without changing
 * either, and writes one report that a reader can act on. CheckConfig runs CheckServerConfig and
 * then CheckOptrekConfig into a single Report. Each check prints its own lines and then hands its
 * findings to Report::Findings, which sorts them by line, counts every one and lists at most
 * kMaxListed. Done then adds a closing verdict built from the counts. A HostLookUp such as
 * LookUpHostIPv4 is passed in so that host names are resolved only when the caller supplies one.
 */
#include "host/config_check.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/calibration_import.h"
#include "host/profile_text.h"
#include "host/server_config.h"
#include "relay/address.h"
#include "sys/ascii.h"
#include "sys/printable_text.h"

namespace mirant::host {
namespace {

namespace fs = std::filesystem;

// What each address is for, as `mirant --status` names it.
constexpr const char* kRoles[] = {"contents", "peer relay", "message server"};
// Both JudgeAddress and the column loop index kRoles with a kPeerSections index, so the two arrays
// must stay the same length and in the same order.
static_assert(std::size(kRoles) == std::size(kPeerSections));

// A value is shown whole up to this many bytes; a host name has at most 253.
constexpr std::size_t kMaxShownBytes = 255;

// A file of many thousand lines gets the first of its findings and of its
// values listed, and the number of the rest: enough to go on with.
constexpr std::size_t kMaxListed = 50;

// Control characters as \xNN, so that each report line stays one line.
std::string Printable(std::string_view text) {
    return sys::PrintableText(text, kMaxShownBytes, "...");
}

// Letters, digits and hyphens in labels of 1 to 63 between dots, 253 in all
// (an underscore is taken too: some sites' names have one).
bool IsHostName(std::string_view name) {
    // Each label's length is counted as its characters are read, and a dot resets the count. For
    // example, "ab.c" counts 1, 2, resets, then 1, and passes. A leading dot or two dots in a row
    // fail, while a trailing dot is accepted.
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0) return false;
            label = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        // The pre-increment counts this character, so the 64th character of a label fails.
        if (!allowed || ++label > 63) return false;
    }
    return true;
}

bool DigitsAndDots(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

struct Finding {
    int line;  // 0: the file as a whole
    bool error;
    std::string text;
};

class Report {
public:
    void Line(const std::string& text) { check_.report += text + "\n"; }

    // The findings about `file`, in line order.
    void Findings(const std::string& file, std::vector<Finding> findings) {
        // A stable sort keeps findings on the same line in the order they were pushed.
        std::stable_sort(findings.begin(), findings.end(),
                         [](const Finding& a, const Finding& b) { return a.line < b.line; });
        std::size_t listed = 0;
        for (const Finding& f : findings) {
            // Every finding is counted, including those past the listing limit, so the verdict
            // reflects them all.
            ++(f.error ? check_.errors : check_.warnings);
            // listed is incremented even when the finding is skipped, so after the loop it equals
            // the number of findings. For example, 53 findings give 50 listed lines and then "and
            // 3 more findings".
            if (listed++ >= kMaxListed) continue;
            std::string where = file;
            if (f.line > 0) where += ":" + std::to_string(f.line);
            Line(where + (f.error ? ": error: " : ": warning: ") + f.text);
        }
        if (listed > kMaxListed) {
            Line(file + ": and " + std::to_string(listed - kMaxListed) + " more findings");
        }
    }

    // For example, 0 errors and 2 warnings give "the configuration is ok (2 warnings)", and 1
    // error with 1 warning gives "has 1 error and 1 warning: ...". check_ is moved out, so the
    // Report should not be used after this call.
    ConfigCheck Done() {
        auto count = [](int n, const char* what) {
            return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
        };
        if (check_.errors == 0) {
            Line("mirant: the configuration is ok" +
                 (check_.warnings == 0 ? std::string()
                                       : " (" + count(check_.warnings, "warning") + ")"));
        } else {
            Line("mirant: the configuration has " + count(check_.errors, "error") +
                 (check_.warnings == 0 ? std::string()
                                       : " and " + count(check_.warnings, "warning")) +
                 ": a start would not use it as written");
        }
        return std::move(check_);
    }

private:
    ConfigCheck check_;
};

// What a start makes of one address: nothing to say, or a finding. `note`
// gets what the operator may like to know about a good one.
void JudgeAddress(std::size_t index, const ProfileText::Entry& entry, const HostLookUp& lookUp,
                  std::vector<Finding>& findings, std::string& note) {
    const std::string& value = entry.value;
    const std::string role = kRoles[index];
    in_addr address{};
    if (relay::ParseIPv4(value, address)) {
        if (std::string_view(kPeerSections[index].name) == "OTHERSVR" && value == "0.0.0.0") {
            note = " (forwarding to the peer relay is off)";
        }
        return;
    }
    if (value.empty()) {
        findings.push_back(
            {entry.line, true, "the " + role + " address is empty: nothing can be sent to it"});
    } else if (DigitsAndDots(value)) {
        findings.push_back({entry.line, true,
                            "the " + role + " address " + Printable(value) +
                                " is no IPv4 address (four numbers of 0 to 255)"});
    } else if (!IsHostName(value)) {
        findings.push_back({entry.line, true,
                            "the " + role + " address " + Printable(value) +
                                " is neither an IPv4 address nor a host name"});
    } else {
        std::string found;
        std::string error;
        // With no lookUp, or a failed lookup, the result is a warning rather than an error,
        // because a start keeps retrying the name.
        if (lookUp && lookUp(value, found, error)) {
            note = " (a host name, " + found + " now)";
        } else {
            findings.push_back({entry.line, false,
                                "the " + role + " host name " + value + " does not resolve now (" +
                                    error +
                                    "): nothing is sent to it until it does (a start looks it "
                                    "up, and every minute after)"});
        }
    }
}

void CheckServerConfig(const fs::path& iniFileName, const HostLookUp& lookUp, Report& report) {
    const std::string file = iniFileName.string();
    const ServerConfigFile read = ReadServerConfig(iniFileName);
    std::vector<Finding> findings;
    std::string whole;  // said of the file as a whole, before its addresses
    using State = ServerConfigFile::State;
    // Only Missing may add a line to the file's header line. A dangling link is an error, while
    // plain absence is just a note, plus a warning if this user cannot create the file.
    switch (read.state) {
        case State::Read:
            break;
        case State::Missing: {
            std::error_code error;
            // symlink_status does not follow the link, so a link whose target is missing is still
            // seen as a link.
            if (fs::is_symlink(fs::symlink_status(iniFileName, error))) {
                const fs::path target = fs::read_symlink(iniFileName, error);
                findings.push_back({0, true,
                                    "a link to " + target.string() +
                                        ", which does not exist, is in its place: a start "
                                        "cannot create the file and uses the defaults"});
                break;
            }
            whole = "does not exist: a start creates it with the defaults";
            if (::access(iniFileName.parent_path().c_str(), W_OK) != 0) {
                const int reason = errno;
                findings.push_back({0, false,
                                    "this user cannot create it (" +
                                        std::string(std::strerror(reason)) +
                                        "): a start as this user uses the defaults without it"});
            }
            break;
        }
        case State::Directory:
            findings.push_back({0, true,
                                "a folder is in its place: a start cannot create the file and "
                                "uses the defaults"});
            break;
        case State::Unreadable:
            findings.push_back(
                {0, true, "cannot be read (" + read.unreadable + "): a start uses the defaults"});
            break;
    }
    // The file's name heads its section of the report, with a note on the file as a whole when
    // there is one.
    report.Line(file + (whole.empty() ? "" : ": " + whole));

    const ProfileText* profile = read.profile ? &*read.profile : nullptr;
    // Lines already reported as unreadable are skipped by every later test, so each such line gets
    // only one finding.
    std::vector<int> spoilt;  // lines a start reads wrong or skips
    if (profile) {
        for (const auto& problem : profile->Problems()) {
            spoilt.push_back(problem.line);
            findings.push_back(
                {problem.line, true, std::string("cannot be read as it stands: ") + problem.why});
        }
        // Problems() may hold fewer entries than ProblemCount(); the difference is reported as a
        // single finding about the whole file.
        if (profile->ProblemCount() > profile->Problems().size()) {
            findings.push_back(
                {0, true,
                 std::to_string(profile->ProblemCount() - profile->Problems().size()) +
                     " more lines cannot be read as they stand"});
        }
    }
    const auto isSpoilt = [&](int line) {
        return std::find(spoilt.begin(), spoilt.end(), line) != spoilt.end();
    };
    // The index of a section the relay reads, or -1.
    const auto known = [](std::string_view section) {
        for (std::size_t i = 0; i < std::size(kPeerSections); ++i) {
            if (sys::EqualIgnoringAsciiCase(section, kPeerSections[i].name)) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };

    // The addresses, each with its source, in two columns.
    std::string shown[std::size(kPeerSections)];
    std::string sources[std::size(kPeerSections)];
    std::size_t width = 0;
    for (std::size_t i = 0; i < std::size(kPeerSections); ++i) {
        const PeerSection& section = kPeerSections[i];
        // Find gives the entry a start uses; the duplicate test below treats every other SvrIp
        // entry in that section as a repeat of it.
        const ProfileText::Entry* entry =
            profile ? profile->Find(section.name, kSvrIpKey) : nullptr;
        std::string value = kDefaultSvrIp;
        std::string source;
        if (entry) {
            value = entry->value;
            source = "line " + std::to_string(entry->line);
            std::string note;
            if (!isSpoilt(entry->line)) JudgeAddress(i, *entry, lookUp, findings, note);
            source += note;
        } else if (profile) {
            source = std::string("default (no ") + kSvrIpKey + " in [" + section.name + "])";
        } else {
            source = "default";
        }
        shown[i] = Printable(value);
        sources[i] = source;
        // width is the widest shown value, and each row pads its value to width plus two spaces.
        // For example, with values of 7 and 11 bytes, the 7-byte value gets 6 spaces before its
        // source.
        width = std::max(width, shown[i].size());
    }
    for (std::size_t i = 0; i < std::size(kPeerSections); ++i) {
        char role[32];
        // The role names are padded to 15 columns; the longest, "message server", has 14
        // characters.
        std::snprintf(role, sizeof role, "  %-15s ", kRoles[i]);
        report.Line(role + shown[i] + std::string(width - shown[i].size() + 2, ' ') + sources[i]);
    }

    if (profile) {
        // Sections given twice, and sections the relay does not read. The
        // file may hold many lines: each is looked at once.
        int firstHeader[std::size(kPeerSections)] = {};
        for (const auto& header : profile->Sections()) {
            if (isSpoilt(header.line)) continue;
            const int index = known(header.name);
            if (index < 0) {
                findings.push_back({header.line, false,
                                    "[" + Printable(header.name) +
                                        "] is not read (only CONTENTS, OTHERSVR and MSGSVR are)"});
            } else if (firstHeader[index] == 0) {
                firstHeader[index] = header.line;
            } else {
                findings.push_back({header.line, false,
                                    "[" + header.name + "] again (first at line " +
                                        std::to_string(firstHeader[index]) +
                                        "): its keys count as the first's"});
            }
        }
        // Keys given twice, and keys the relay does not read.
        const ProfileText::Entry* first[std::size(kPeerSections)];
        for (std::size_t i = 0; i < std::size(kPeerSections); ++i) {
            first[i] = profile->Find(kPeerSections[i].name, kSvrIpKey);
        }
        for (const auto& entry : profile->Entries()) {
            const int index = known(entry.section);
            // Entries in sections the relay does not read are left out here, because their section
            // header was already reported.
            if (index < 0 || isSpoilt(entry.line)) continue;
            const char* section = kPeerSections[index].name;
            if (!sys::EqualIgnoringAsciiCase(entry.key, kSvrIpKey)) {
                findings.push_back({entry.line, false,
                                    Printable(entry.key) + " in [" + section +
                                        "] is not read (only " + kSvrIpKey + " is)"});
                continue;
            }
            if (first[index] == &entry) continue;
            const std::string again = std::string(kSvrIpKey) + " again in [" + section +
                                      "] (line " + std::to_string(first[index]->line) + " counts)";
            // A repeat with the same value is only a warning, since the outcome is the same; a
            // different value is an error because it is silently ignored.
            if (entry.value == first[index]->value) {
                findings.push_back({entry.line, false, again + ", with the same value"});
            } else {
                findings.push_back(
                    {entry.line, true, again + ": " + Printable(entry.value) + " is not used"});
            }
        }
    }
    report.Findings(file, std::move(findings));
}

void CheckOptrekConfig(const fs::path& calibrationStore, Report& report) {
    std::error_code error;
    const fs::path here = fs::current_path(error);
    const OptrekConfigReading reading = ReadOptrekConfig();
    if (reading.path.empty()) {
        report.Line("Optrek.cfg: none in " + here.string() + " or " + (here / "Optrek").string() +
                    " (the working directory): nothing to import");
        return;
    }
    // reading.path is relative to the working directory. For example, in /opt,
    // "./Optrek/Optrek.cfg" becomes "/opt/Optrek/Optrek.cfg".
    const std::string file = (here / fs::path(reading.path)).lexically_normal().string();
    report.Line(file);
    std::vector<Finding> findings;
    // A failure is an error about the whole file; the listing below is then empty.
    if (!reading.failure.empty()) {
        findings.push_back({0, true, reading.failure + ": a start imports no calibration value"});
    }
    // The line of the latest value of each name, in lower case (the store
    // matches names without regard to case, and there are five).
    std::map<std::string, int> latest;
    std::size_t shown = 0;
    for (const auto& value : reading.values) {
        // shown counts every value, but only the first kMaxListed are printed; the rest are summed
        // after the loop.
        if (shown++ < kMaxListed) {
            char row[64];
            // The name is padded to 6 columns, and snprintf cuts a row that would not fit in 64
            // bytes.
            std::snprintf(row, sizeof row, "  %-6s ", Printable(value.name).c_str());
            report.Line(row + Printable(value.value) + "  line " + std::to_string(value.line));
        }
        std::string name = value.name;
        for (char& c : name) c = sys::AsciiLower(c);
        const auto [before, first] = latest.try_emplace(name, value.line);
        if (!first) {
            findings.push_back({value.line, false,
                                Printable(value.name) + " again (line " +
                                    std::to_string(before->second) +
                                    "): a start stores both in turn, so this value counts"});
            before->second = value.line;
        }
    }
    if (shown > kMaxListed) {
        report.Line("  and " + std::to_string(shown - kMaxListed) + " more values");
    }
    for (const auto& value : reading.leftOut) {
        findings.push_back({value.line, false,
                            Printable(value.name) +
                                " refers to an external entity, which is not read: a start "
                                "leaves this value out"});
    }
    // The store's path is shown only when there is at least one value a start would write to it.
    if (!reading.values.empty()) report.Line("  values go to " + calibrationStore.string());
    report.Findings(file, std::move(findings));
}

}  // namespace

// Fills address with the found IPv4 in dotted form, or "?" if it cannot be formatted; only a
// failed lookup returns false, with error set by the lookup.
bool LookUpHostIPv4(const std::string& name, std::string& address, std::string& error) {
    in_addr found{};
    if (!relay::LookUpIPv4(name, found, error)) return false;
    char text[INET_ADDRSTRLEN];
    address = ::inet_ntop(AF_INET, &found, text, sizeof text) ? text : "?";
    return true;
}

// The server configuration is reported first and Optrek.cfg second, both into one report, so
// Done's counts cover the two files together.
ConfigCheck CheckConfig(const fs::path& iniFileName, const fs::path& calibrationStore,
                        const HostLookUp& lookUp) {
    Report report;
    CheckServerConfig(iniFileName, lookUp, report);
    CheckOptrekConfig(calibrationStore, report);
    return report.Done();
}

}  // namespace mirant::host
