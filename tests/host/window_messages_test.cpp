/*
 * Tests IsValidIPv4 against a table of texts, and WMRecvData, which takes a text from a reader
 * callback, logs through a second callback and returns the text only when it is valid. The table
 * pins the rule by example: leading zeros up to three digits and five or eight parts pass. Empty
 * parts, four-digit parts, values above 255, spaces and letters fail, and so does
 * "1.2.3.4.5.6.7.89".
 */
#include "host/window_messages.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirant::host {
namespace {

// One table row: the text and whether IsValidIPv4 must accept it.
struct AddressCase {
    const char* text;
    bool valid;
};

// Found by gtest for AddressCase, so failures show the text in quotes rather than raw bytes.
void PrintTo(const AddressCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

// "Valid_" or "Invalid_" and the text spelt for an identifier: dots become
// underscores, a space "Sp", the empty text "Empty".
std::string CaseName(const ::testing::TestParamInfo<AddressCase>& info) {
    std::string name = info.param.valid ? "Valid_" : "Invalid_";
    const std::string text = info.param.text;
    // Without this, the empty text would give a bare "Valid_" or "Invalid_".
    if (text.empty()) return name + "Empty";
    for (const char ch : text) {
        if (ch == '.') {
            name += '_';
        } else if (ch == ' ') {
            name += "Sp";
        } else {
            name += ch;
        }
    }
    return name;
}

class IsValidIPv4Table : public ::testing::TestWithParam<AddressCase> {};

TEST_P(IsValidIPv4Table, AcceptsDottedAddressesAsSiblingsWriteThem) {
    // The quotes make leading or trailing spaces visible.
    EXPECT_EQ(IsValidIPv4(GetParam().text), GetParam().valid) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsValidIPv4Table,
    ::testing::Values(AddressCase{"192.168.0.10", true}, AddressCase{"0.0.0.0", true},
                      AddressCase{"255.255.255.255", true}, AddressCase{"010.001.000.009", true},
                      AddressCase{"1.2.3.4.5", true}, AddressCase{"1.2.3.4.5.6.7.8", true},
                      AddressCase{"", false}, AddressCase{".1.2.3", false},
                      AddressCase{"1.2.3", false}, AddressCase{"256.1.1.1", false},
                      AddressCase{"0001.2.3.4", false}, AddressCase{"1.2.3.4.", false},
                      AddressCase{"1..2.3.4", false}, AddressCase{" 1.2.3.4", false},
                      AddressCase{"1.2.3.4 ", false}, AddressCase{"1.2.3.4a", false},
                      AddressCase{"a.b.c.d", false}, AddressCase{"192.168.100.1000", false},
                      AddressCase{"1.2.3.4.5.6.7.89", false}),
    CaseName);

TEST(WMRecvData, LogsAndKeepsAValidAddress) {
    std::vector<std::string> lines;
    auto log = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_EQ(WMRecvData([] { return std::string("10.0.0.7"); }, log), "10.0.0.7");
    EXPECT_EQ(WMRecvData([] { return std::string("10.0.0"); }, log), "");
    EXPECT_EQ(WMRecvData([] { return std::string(); }, log), "");
    // Each call logs "[*]" and then one line; an invalid text is logged as it came, so the empty
    // one leaves nothing after the colon.
    EXPECT_EQ(lines, (std::vector<std::string>{"[*]", "> Sevice IP Received : 10.0.0.7", "[*]",
                                               "> Sevice IP not valid : 10.0.0", "[*]",
                                               "> Sevice IP not valid : "}));
    lines.clear();
    // A reader that throws yields the empty text and logs nothing.
    EXPECT_EQ(WMRecvData([]() -> std::string { throw std::runtime_error("gone"); }, log), "");
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace mirant::host
