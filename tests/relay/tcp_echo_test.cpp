#include "relay/tcp_echo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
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

void PrintTo(const EchoCase& c, std::ostream* out) { *out << c.name; }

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
    ::testing::Values(EchoCase{"CrLf", "ABC\r\n", "ABC\r\n", "", true},
                      EchoCase{"LfOnly", "ABC\n", "ABC\r\n", "", true},
                      EchoCase{"HighBytes",
                               "A\xE9"
                               "B\n",
                               "A?B\r\n", "", true},
                      EchoCase{"TwoLines", "one\ntwo\r\nthr", "one\r\ntwo\r\n", "thr", true},
                      EchoCase{"EmptyLine", "\n", "\r\n", "", true},
                      EchoCase{"LoneCrInside", "a\rb\n", "a\rb\r\n", "", true},
                      EchoCase{"LongestLine", std::string(16384, 'x') + "\n",
                               std::string(16384, 'x') + "\r\n", "", true},
                      EchoCase{"LongestLineWithCr", std::string(16383, 'x') + "\r\n",
                               std::string(16383, 'x') + "\r\n", "", true},
                      EchoCase{"TooLongWithoutLf", std::string(16385, 'x'), "", "", false},
                      EchoCase{"TooLongWithLf", "ok\n" + std::string(16385, 'x') + "\n", "ok\r\n",
                               "", false}),
    [](const auto& info) { return std::string(info.param.name); });

class EchoClient : public Socket {
public:
    explicit EchoClient(std::uint16_t port, const char* from = nullptr) : Socket(SOCK_STREAM) {
        if (from != nullptr) Bind(0, from);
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
    // From several addresses: one address has only a share of the places.
    // Each client is answered before the next connects, so the connections
    // never queue beyond the listen backlog (the kernel would drop the
    // surplus handshakes and the clients retry only a second later).
    for (int i = 0; i < 300; ++i) {
        const std::string from = "127.0.0." + std::to_string(1 + i % 4);
        clients.push_back(std::make_unique<EchoClient>(server.Port(), from.c_str()));
        clients.back()->Send("x\n");
        ASSERT_EQ(clients.back()->Read(3), "x\r\n") << "client " << i;
    }
    clients.front()->Send("first\n");
    EXPECT_EQ(clients.front()->Read(7), "first\r\n") << "the first is still served";
    server.Deactivate();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        bool closed = false;
        clients[i]->Read(1, &closed);
        ASSERT_TRUE(closed) << "client " << i << " left open";
    }
}

// A client that connects and says nothing is let go after the idle time, so
// silent connections cannot lock new clients out for good.
TEST(TcpEchoServer, ClosesConnectionsIdleForTheIdleTime) {
    relay::EchoLimits limits;
    limits.idleTimeout = std::chrono::milliseconds(200);
    relay::TcpEchoServer server(0, limits);
    server.Activate();
    EchoClient silent(server.Port());
    bool closed = false;
    for (int i = 0; i < 10 && !closed; ++i) silent.Read(1, &closed);  // up to 30 s
    EXPECT_TRUE(closed) << "an idle connection stays open";
    EchoClient next(server.Port());
    next.Send("hi\n");
    EXPECT_EQ(next.Read(4), "hi\r\n");
}

// A client that sends lines but never reads its replies costs a bounded
// amount of memory: the server stops reading from it, and serves it again
// (nothing lost) once it reads.
TEST(TcpEchoServer, BoundsTheRepliesBufferedForAClientThatDoesNotRead) {
    relay::TcpEchoServer server(0);
    server.Activate();
    EchoClient greedy(server.Port());
    const std::string lines = [] {
        std::string text;
        while (text.size() < 4000) text += "0123456789abcdefghijklmnopqrstuvwxyz\n";
        return text;
    }();
    std::size_t sent = 0;
    std::size_t offset = 0;  // in `lines`: the stream stays a run of whole lines
    // Send until nothing more goes in for a while: the server stopped reading.
    for (int i = 0; i < 20'000; ++i) {
        const ssize_t n = ::send(greedy.fd(), lines.data() + offset, lines.size() - offset,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            offset = (offset + static_cast<std::size_t>(n)) % lines.size();
            continue;
        }
        pollfd writable{greedy.fd(), POLLOUT, 0};
        if (::poll(&writable, 1, 1000) == 0) break;
    }
    EXPECT_GT(sent, 2 * relay::kMaxBufferedReply) << "the client was not read from at all";
    EXPECT_LE(server.BufferedBytes(), 2 * relay::kMaxBufferedReply + 2 * relay::kMaxEchoLine);

    // Reading lets the rest through, every byte of it.
    std::thread finish([&] { greedy.Send(lines.substr(offset) + "end\n"); });
    const std::size_t lineCount = (sent + lines.size() - offset) / 37;
    std::string got;
    char buffer[65536];
    for (int i = 0; i < 1'000'000 && !got.ends_with("end\r\n"); ++i) {
        pollfd readable{greedy.fd(), POLLIN, 0};
        if (::poll(&readable, 1, 10'000) != 1) break;
        const ssize_t n = ::recv(greedy.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    finish.join();
    EXPECT_TRUE(got.ends_with("end\r\n")) << "the replies stalled";
    EXPECT_EQ(got.size(), lineCount * 38 + 5) << "replies were lost";
}

// Whoever holds the places first cannot lock the next client out: a new
// connection is always served, and the least recently active one makes room
// for it, across the whole table or, once an address has used up its share,
// among that address's own connections.
TEST(TcpEchoServer, ANewClientTakesThePlaceOfTheLeastRecentlyActive) {
    struct Case {
        const char* name;
        std::size_t maxConnections;
        std::size_t maxPerAddress;
        std::vector<const char*> holders;  // connected in this order
        const char* newcomer;
        std::size_t closed;  // index of the holder that must give way
    };
    // Holder 0 is busy again before the newcomer comes, so holder 1 (or the
    // newcomer's address's oldest) is the least recently active.
    const std::vector<Case> cases = {
        {"every place taken",
         4,
         128,
         {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"},
         "127.0.0.9",
         1},
        {"the address's share taken",
         100,
         3,
         {"127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.2", "127.0.0.1"},
         "127.0.0.1",
         2},
        // The address's own oldest goes, not holder 1 of another address,
        // and that one place is room enough.
        {"both taken", 4, 3, {"127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.1"}, "127.0.0.1", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay::EchoLimits limits;
        limits.maxConnections = c.maxConnections;
        limits.maxPerAddress = c.maxPerAddress;
        relay::TcpEchoServer server(0, limits);
        server.Activate();
        std::vector<std::unique_ptr<EchoClient>> holders;
        for (const char* from : c.holders) {
            holders.push_back(std::make_unique<EchoClient>(server.Port(), from));
            holders.back()->Send("in\n");
            ASSERT_EQ(holders.back()->Read(4), "in\r\n");
        }
        holders[0]->Send("busy\n");
        ASSERT_EQ(holders[0]->Read(6), "busy\r\n");

        EchoClient newcomer(server.Port(), c.newcomer);
        newcomer.Send("new\n");
        EXPECT_EQ(newcomer.Read(5), "new\r\n") << "the new client was turned away";
        bool closed = false;
        holders[c.closed]->Read(1, &closed);
        EXPECT_TRUE(closed) << "the least recently active connection stays open";
        for (std::size_t i = 0; i < holders.size(); ++i) {
            if (i == c.closed) continue;
            holders[i]->Send("still\n");
            EXPECT_EQ(holders[i]->Read(7), "still\r\n") << "holder " << i << " was closed";
        }
        EXPECT_EQ(server.Evicted(), 1u);
        EXPECT_EQ(server.Refused(), 0u);
        // Published once the serving thread is through its round.
        for (int i = 0; i < 500 && server.OpenConnections() != holders.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(server.OpenConnections(), holders.size());
    }
}

// A client that sends and never reads pins only small socket buffers: what
// it can push in before everything stalls is a few tens of kilobytes, not
// the megabytes of automatically tuned buffers.
TEST(TcpEchoServer, AClientThatNeverReadsPinsLittleKernelMemory) {
    relay::TcpEchoServer server(0);
    server.Activate();
    Socket greedy(SOCK_STREAM);
    // The client's own buffers small too: what it gets in sits on the
    // server's side.
    const int small = 4096;
    ::setsockopt(greedy.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(greedy.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const auto to = Loopback(server.Port());
    ASSERT_EQ(::connect(greedy.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    std::string lines;
    while (lines.size() < 64 * 1024) lines += "0123456789abcdefghijklmnopqrstuvwxyz\n";
    std::size_t sent = 0;
    for (int i = 0; i < 100'000; ++i) {
        const ssize_t n =
            ::send(greedy.fd(), lines.data(), lines.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        pollfd writable{greedy.fd(), POLLOUT, 0};
        if (::poll(&writable, 1, 1000) == 0) break;
    }
    EXPECT_GT(sent, relay::kMaxBufferedReply) << "the client was not read from at all";
    // The server's user-space bound, its two socket buffers (doubled by the
    // kernel) and the client's own two.
    const std::size_t bound = 2 * relay::kMaxBufferedReply + 2 * relay::kMaxEchoLine +
                              4 * static_cast<std::size_t>(relay::kEchoSocketBuffer) + 4 * small;
    EXPECT_LE(sent, bound);
}

// However many clients connect, the process keeps descriptors for its files
// (Log.dat, log.txt): the connections stay well below the descriptor limit.
TEST(TcpEchoServer, LeavesDescriptorsForTheRestOfTheProcess) {
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 128;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
        relay::TcpEchoServer server(0);
        server.Activate();
        const std::uint16_t port = server.Port();
        if (::write(toParent[1], &port, sizeof port) != sizeof port) ::_exit(2);
        char go = 0;
        if (::read(toChild[0], &go, 1) != 1) ::_exit(2);
        // A few files, as the relay opens while serving.
        int opened = 0;
        std::vector<int> files;
        for (int i = 0; i < 8; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd >= 0) files.push_back(fd);
            opened += fd >= 0 ? 1 : 0;
        }
        ::_exit(opened == 8 ? 0 : 1);
    }
    std::uint16_t port = 0;
    ASSERT_EQ(::read(toParent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    // Every client either is served or turned away before the check.
    std::vector<std::unique_ptr<EchoClient>> clients;
    int served = 0;
    for (int i = 0; i < 160; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i % 100);
        clients.push_back(std::make_unique<EchoClient>(port, from.c_str()));
        clients.back()->Send("x\n");
        served += clients.back()->Read(3) == "x\r\n" ? 1 : 0;
    }
    EXPECT_GT(served, 0);
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the echo connections took every descriptor";
    for (const int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);
}

// A server that cannot wait for its connections is not active: activation
// fails and says why, instead of leaving a listener nobody serves.
TEST(TcpEchoServer, ActivationFailsWhenTheEventPollCannotBeMade) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Use up every descriptor, then free two: the listening socket and
        // the stop event get theirs, the event poll finds none.
        std::vector<int> held;
        for (int i = 0; i < 1'000'000; ++i) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            held.push_back(fd);
        }
        if (held.size() < 2) ::_exit(3);
        ::close(held.back());
        held.pop_back();
        ::close(held.back());
        held.pop_back();
        relay::TcpEchoServer server(0);
        try {
            server.Activate();
        } catch (const relay::EndpointError&) {
            ::_exit(server.Active() ? 1 : 0);
        }
        ::_exit(2);  // activated without a way to serve
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: activated without an event poll; 1: failed but looks active";
}

}  // namespace
}  // namespace mirant::testing
