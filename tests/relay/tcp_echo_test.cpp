#include "relay/tcp_echo.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../fakes/loopback.h"

namespace mirant::testing {
namespace {

struct EchoCase {
    const char* name;
    std::string in;
    std::string reply;
    std::string left;  // incomplete line kept for later
    bool open;
};

class EchoLinesTable : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoLinesTable, RepliesToCompleteLines) {
    std::string pending = GetParam().in;
    std::string reply;
    EXPECT_EQ(relay::EchoLines(pending, reply), GetParam().open);
    EXPECT_EQ(reply, GetParam().reply);
    if (GetParam().open) {
        EXPECT_EQ(pending, GetParam().left);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EchoLinesTable,
    ::testing::Values(
        EchoCase{"CrLf", "ABC\r\n", "ABC\r\n", "", true},
        EchoCase{"LfOnly", "ABC\n", "ABC\r\n", "", true},
        EchoCase{"HighBytes", "A\xE9" "B\n", "A?B\r\n", "", true},
        EchoCase{"TwoLines", "one\ntwo\r\nthr", "one\r\ntwo\r\n", "thr", true},
        EchoCase{"EmptyLine", "\n", "\r\n", "", true},
        EchoCase{"LoneCrInside", "a\rb\n", "a\rb\r\n", "", true},
        EchoCase{"LongestLine", std::string(16384, 'x') + "\n", std::string(16384, 'x') + "\r\n",
                 "", true},
        EchoCase{"LongestLineWithCr", std::string(16383, 'x') + "\r\n",
                 std::string(16383, 'x') + "\r\n", "", true},
        EchoCase{"TooLongWithoutLf", std::string(16385, 'x'), "", "", false},
        EchoCase{"TooLongWithLf", "ok\n" + std::string(16385, 'x') + "\n", "ok\r\n", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

class EchoClient : public Socket {
public:
    explicit EchoClient(std::uint16_t port) : Socket(SOCK_STREAM) {
        const auto a = Loopback(port);
        if (::connect(fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            throw std::runtime_error("connect");
        }
    }
    void Send(const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::send(fd(), s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Reads until `count` bytes arrived, the peer closed, or 3 s passed.
    std::string Read(std::size_t count, bool* closed = nullptr) {
        std::string got;
        char buffer[65536];
        while (got.size() < count) {
            pollfd p{fd(), POLLIN, 0};
            if (::poll(&p, 1, 3000) != 1) break;
            const ssize_t n = ::recv(fd(), buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (closed) *closed = true;
                break;
            }
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
};

TEST(TcpEchoServer, ServesConnectionsIndependently) {
    relay::TcpEchoServer server(0);
    server.Activate();
    EchoClient a(server.Port());
    EchoClient b(server.Port());
    a.Send("partial");  // a half line on one connection holds up nobody
    b.Send("ABC\r\nDEF\n");
    EXPECT_EQ(b.Read(10), "ABC\r\nDEF\r\n");
    a.Send(" line\n");
    EXPECT_EQ(a.Read(14), "partial line\r\n");

    const std::string longest(16384, 'y');
    b.Send(longest + "\n");
    EXPECT_EQ(b.Read(16386), longest + "\r\n");

    a.Send(std::string(16385, 'z'));
    bool closed = false;
    EXPECT_EQ(a.Read(1, &closed), "");
    EXPECT_TRUE(closed) << "an over-long line closes that connection";
    b.Send("still\n");
    EXPECT_EQ(b.Read(7), "still\r\n");
    server.Deactivate();
    EXPECT_FALSE(server.Active());
}

TEST(TcpEchoServer, ManyConnectionsAndStopClosesThemAll) {
    relay::TcpEchoServer server(0);
    server.Activate();
    std::vector<std::unique_ptr<EchoClient>> clients;
    for (int i = 0; i < 300; ++i) clients.push_back(std::make_unique<EchoClient>(server.Port()));
    clients.back()->Send("last\n");
    EXPECT_EQ(clients.back()->Read(6), "last\r\n");
    server.Deactivate();
    bool closed = false;
    clients.front()->Read(1, &closed);
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace mirant::testing
