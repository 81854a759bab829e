/*
 * Finds a socket on one of the relay's UDP ports that belongs to another user, by reading the
 * kernel's socket tables as text. ForeignUdpPortHolder reads /proc/net/udp and then /proc/net/udp6
 * into memory, each up to kMaxTableBytes. It hands each table to ForeignPortHolder, which splits
 * every line after the header with Fields and reads the hex port and decimal uid with Parse. The
 * first matching line wins. A table that cannot be opened reads as empty and matches nothing.
 */
#include "host/port_holders.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace mirant::host {
namespace {

// The most of a table read: a machine with more UDP sockets than fill this
// is not one to look through.
constexpr std::size_t kMaxTableBytes = 16 << 20;

// Splits only at spaces and treats a run of them as one gap, so the right-aligned first column
// gives no empty fields: "  0: 00000000:1D4C" gives "0:" and "00000000:1D4C".
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

template <class Number>
bool Parse(std::string_view text, Number& value, int base) {
    // The whole text must be one number in `base`, so "1D4C" in base 16 gives 7500, while "1D4Cx"
    // or an empty text fails.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<PortHolder> ForeignPortHolder(std::string_view table, std::span<const unsigned> ports,
                                            uid_t self) {
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
    // with the local address as hex "ADDRESS:PORT"; the first line is the header.
    bool header = true;
    while (!table.empty()) {
        const std::size_t end = std::min(table.find('\n'), table.size());
        const std::string_view line = table.substr(0, end);
        // Drops the line and its newline; the min keeps a last line without a newline from
        // overrunning.
        table.remove_prefix(std::min(end + 1, table.size()));
        // Only the first call returns true, so only the header line is skipped.
        if (std::exchange(header, false)) continue;
        const std::vector<std::string_view> fields = Fields(line);
        if (fields.size() < 8) continue;
        const std::string_view local = fields[1];
        const std::size_t colon = local.rfind(':');
        unsigned port = 0;
        unsigned long uid = 0;
        // The port is taken after the last colon of the local address; a line whose port or uid
        // does not parse is skipped.
        if (colon == std::string_view::npos || !Parse(local.substr(colon + 1), port, 16) ||
            !Parse(fields[7], uid, 10)) {
            continue;
        }
        // A line for one of the ports but owned by `self` does not stop the scan, since a later
        // line may hold the same port under another user.
        if (std::find(ports.begin(), ports.end(), port) == ports.end() || uid == self) continue;
        return PortHolder{port, static_cast<uid_t>(uid)};
    }
    return std::nullopt;
}

std::optional<PortHolder> ForeignUdpPortHolder(std::span<const unsigned> ports) {
    for (const char* name : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream file(name, std::ios::binary);
        std::string table;
        char chunk[65536];
        // The cap is checked before each 64 KiB chunk. A stream that failed to open stops at once
        // with an empty table.
        while (file && table.size() < kMaxTableBytes) {
            file.read(chunk, sizeof chunk);
            table.append(chunk, static_cast<std::size_t>(file.gcount()));
        }
        // udp6 is read only when udp has no foreign holder.
        if (const auto holder = ForeignPortHolder(table, ports, ::geteuid())) return holder;
    }
    return std::nullopt;
}

}  // namespace mirant::host
