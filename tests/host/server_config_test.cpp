#include "host/server_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../fakes/temp_folder.h"

namespace mirant::host {
namespace {

namespace fs = std::filesystem;

class ServerConfigTest : public ::testing::Test {
protected:
    static std::string ReadAll(const fs::path& file) { return mirant::testing::ReadFile(file); }
    static void WriteAll(const fs::path& file, const std::string& text) {
        mirant::testing::WriteFile(file, text);
    }

    mirant::testing::TempFolder temp_{"config"};
    fs::path folder_ = temp_.path();
};

TEST_F(ServerConfigTest, IniFileNameIsInTheGivenFolder) {
    EXPECT_EQ(IniFileName(folder_), folder_ / "VortanSvr.ini");
}

TEST_F(ServerConfigTest, MissingFileIsCreatedWithTheThreeDefaultsInOrder) {
    const fs::path ini = IniFileName(folder_);
    relay::PeerAddresses peers;
    EXPECT_EQ(LoadServerConfig(ini, peers), "127.0.0.1:7499");
    EXPECT_EQ(peers.contentsSvrIp, "127.0.0.1");
    EXPECT_EQ(peers.otherUdpSvrIp, "127.0.0.1");
    EXPECT_EQ(peers.msgSvrIp, "127.0.0.1");

    std::vector<std::string> lines;
    std::istringstream text(ReadAll(ini));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    const std::vector<std::string> expected = {"[CONTENTS]", "SVRIP=127.0.0.1",
                                               "[OTHERSVR]", "SVRIP=127.0.0.1",
                                               "[MSGSVR]",   "SVRIP=127.0.0.1"};
    EXPECT_EQ(lines, expected);

    // The created file reads back as it was written, and reading leaves it be.
    const std::string created = ReadAll(ini);
    relay::PeerAddresses again;
    LoadServerConfig(ini, again);
    EXPECT_EQ(again.otherUdpSvrIp, "127.0.0.1");
    EXPECT_EQ(ReadAll(ini), created);
}

TEST_F(ServerConfigTest, ExistingFileIsReadAndNeverWritten) {
    struct Case {
        const char* name;
        std::string text;
        relay::PeerAddresses expected;
        std::string panel5;
    };
    const std::vector<Case> cases = {
        {"only CONTENTS",
         "[CONTENTS]\nSVRIP=10.0.0.5\n",
         {"10.0.0.5", "127.0.0.1", "127.0.0.1"},
         "127.0.0.1:7499"},
        {"empty OTHERSVR key",
         "[CONTENTS]\nSVRIP=10.0.0.5\n[OTHERSVR]\nSVRIP=\n[MSGSVR]\nSVRIP=10.0.0.7\n",
         {"10.0.0.5", "", "10.0.0.7"},
         ":7499"},
        {"empty file", "", {"127.0.0.1", "127.0.0.1", "127.0.0.1"}, "127.0.0.1:7499"},
        // Files written on other systems: CRLF, other letter case, blanks
        // around '=', comments, sections in another order.
        {"written elsewhere",
         "; peers\r\n[msgsvr]\r\nsvrip = 192.168.0.9\r\n[OtherSvr]\r\n  SvrIp=192.168.0.8  "
         "\r\n[Contents]\r\nSVRIP=192.168.0.7\r\n",
         {"192.168.0.7", "192.168.0.8", "192.168.0.9"},
         "192.168.0.8:7499"},
        {"key given twice: the first counts",
         "[OTHERSVR]\nSVRIP=10.1.1.1\nSVRIP=10.2.2.2\n",
         {"127.0.0.1", "10.1.1.1", "127.0.0.1"},
         "10.1.1.1:7499"},
        {"host name taken as text",
         "[OTHERSVR]\nSVRIP=peer-relay\n",
         {"127.0.0.1", "peer-relay", "127.0.0.1"},
         "peer-relay:7499"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ini = IniFileName(folder_);
        WriteAll(ini, c.text);
        relay::PeerAddresses peers{"x", "x", "x"};
        EXPECT_EQ(LoadServerConfig(ini, peers), c.panel5);
        EXPECT_EQ(peers.contentsSvrIp, c.expected.contentsSvrIp);
        EXPECT_EQ(peers.otherUdpSvrIp, c.expected.otherUdpSvrIp);
        EXPECT_EQ(peers.msgSvrIp, c.expected.msgSvrIp);
        EXPECT_EQ(ReadAll(ini), c.text) << "the file must stay byte for byte";
    }
}

TEST_F(ServerConfigTest, FileThatCannotBeCreatedThrowsWithDefaultsInPlace) {
    struct Case {
        const char* name;
        fs::path ini;
        std::string reason;
    };
    fs::create_directory(folder_ / "taken");
    fs::create_directory(folder_ / "taken" / "VortanSvr.ini");
    const std::vector<Case> cases = {
        {"folder missing", IniFileName(folder_ / "missing"), "No such file or directory"},
        {"a folder has the name", IniFileName(folder_ / "taken"), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay::PeerAddresses peers{"x", "x", "x"};
        try {
            LoadServerConfig(c.ini, peers);
            ADD_FAILURE() << "no error";
        } catch (const ServerConfigError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.ini.string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
        EXPECT_EQ(peers.contentsSvrIp, "127.0.0.1");
        EXPECT_EQ(peers.otherUdpSvrIp, "127.0.0.1");
        EXPECT_EQ(peers.msgSvrIp, "127.0.0.1");
    }
    EXPECT_TRUE(fs::is_directory(folder_ / "taken" / "VortanSvr.ini"));
}

}  // namespace
}  // namespace mirant::host
