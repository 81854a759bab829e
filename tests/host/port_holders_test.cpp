/*
 * Checks that ForeignPortHolder finds another user's socket on one of the fixed ports in text laid
 * out like /proc/net/udp and udp6. It skips the header line and lines it cannot parse. It ignores
 * sockets owned by the uid passed in and ports outside the list. It reports the matching port and
 * the owner's uid.
 */
#include "host/port_holders.h"

#include <gtest/gtest.h>

#include <string>

namespace mirant::host {
namespace {

// The fixed ports to look for, 7497 to 7500 and 7502; a socket on any other port is no holder.
constexpr unsigned kPorts[] = {7500, 7502, 7499, 7498, 7497};

// Builds a table with the kernel's header line followed by the given lines, each ending in a
// newline, as the parser expects.
std::string Table(std::initializer_list<std::string> lines) {
    std::string table =
        "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode ref pointer drops\n";
    for (const auto& line : lines) table += line + "\n";
    return table;
}

// Lines as /proc/net/udp and udp6 write them: 7500 is 1D4C, 7497 is 1D49.
TEST(PortHolders, FindsAnotherUsersSocketOnAFixedPort) {
    // Owned by uid 1000, the same uid the test passes as its own, so it never counts as foreign.
    const std::string mine =
        " 6431: 00000000:1D4C 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000    "
        "    0 22707 2 0000000000000000 0";
    const std::string theirs7497 =
        " 6428: 0100007F:1D49 00000000:0000 07 00000000:00000000 00:00000000 00000000     0    "
        "    0 22708 2 0000000000000000 0";
    // Owned by root but on a port outside kPorts, so it is ignored.
    const std::string theirsOther =
        " 6500: 00000000:1F90 00000000:0000 07 00000000:00000000 00:00000000 00000000     0    "
        "    0 22709 2 0000000000000000 0";
    // The udp6 layout with 32-digit addresses; the port still follows the last colon, and its uid
    // of 116 must come back as the holder's uid.
    const std::string theirs6 =
        " 6431: 00000000000000000000000000000000:1D4C 00000000000000000000000000000000:0000 07 "
        "00000000:00000000 00:00000000 00000000   116        0 22710 2 0000000000000000 0";
    const struct {
        std::string table;
        std::optional<unsigned> port;
        uid_t uid;
    } cases[] = {
        {Table({}), std::nullopt, 0},
        {Table({mine}), std::nullopt, 0},
        {Table({mine, theirsOther}), std::nullopt, 0},
        {Table({mine, theirs7497}), 7497, 0},
        {Table({theirs6}), 7500, 116},
        {Table({"garbage", " 1: 00000000:ZZZZ 0 0 0 0 0 0", theirs7497}), 7497, 0},
        {"", std::nullopt, 0},
        {theirs7497, std::nullopt, 0},  // no header: the first line is taken for it
    };
    for (const auto& c : cases) {
        // 1000 stands for the caller's own uid, matching the owner of the "mine" line.
        const auto holder = ForeignPortHolder(c.table, kPorts, 1000);
        // Stops at the first mismatch in presence and prints the table, so the port and uid checks
        // never read an empty result.
        ASSERT_EQ(holder.has_value(), c.port.has_value()) << c.table;
        if (holder) {
            EXPECT_EQ(holder->port, *c.port);
            EXPECT_EQ(holder->uid, c.uid);
        }
    }
}

}  // namespace
}  // namespace mirant::host
