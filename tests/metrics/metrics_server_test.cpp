// The metrics endpoint over real HTTP on loopback: what it answers, and
// that slow or many clients cannot hold it.
#include "metrics/metrics_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sys/unique_fd.h"

namespace mirant::metrics {
namespace {

sys::UniqueFd Connect(std::uint16_t port) {
    sys::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    return fd;
}

// Everything until the server closes, or what came within 5 s.
std::string ReadAll(int fd) {
    std::string out;
    char buffer[4096];
    for (int i = 0; i < 1000; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Whether the server has closed the connection already (no waiting).
bool ClosedByServer(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::string Request(std::uint16_t port, const std::string& request) {
    sys::UniqueFd fd = Connect(port);
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    return ReadAll(fd.get());
}

TEST(MetricsServer, ServesTheTextAtMetricsAndNothingElse) {
    std::atomic<int> renders{0};
    MetricsServer server({"127.0.0.1", 0}, [&] {
        ++renders;
        return std::string("mirant_build_info{version=\"1\"} 1\n");
    });
    server.Start();
    ASSERT_NE(server.Port(), 0);

    struct Case {
        std::string request;
        std::string status;
        bool rendered;
    };
    const std::vector<Case> cases = {
        {"GET /metrics HTTP/1.0\r\n\r\n", "200", true},
        {"HEAD /metrics HTTP/1.0\r\n\r\n", "200", true},
        {"GET / HTTP/1.0\r\n\r\n", "404", false},
        {"GET /metrics/../x HTTP/1.0\r\n\r\n", "404", false},
        {"POST /metrics HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", "405", false},
        {"DELETE /metrics HTTP/1.0\r\n\r\n", "405", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const int before = renders;
        const std::string answer = Request(server.Port(), c.request);
        // "HTTP/1.1 200 OK": the server speaks 1.1 whatever the client asked in.
        EXPECT_EQ(answer.substr(0, 5), "HTTP/") << answer;
        EXPECT_EQ(answer.substr(9, 3), c.status) << answer;
        EXPECT_EQ(renders - before, c.rendered ? 1 : 0);
    }
    const std::string answer = Request(server.Port(),
                                       "GET /metrics HTTP/1.1\r\nHost: x\r\n"
                                       "Connection: close\r\n\r\n");
    EXPECT_NE(answer.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
              std::string::npos)
        << answer;
    const std::string body = "\r\n\r\nmirant_build_info{version=\"1\"} 1\n";
    ASSERT_GT(answer.size(), body.size());
    EXPECT_EQ(answer.substr(answer.size() - body.size()), body);
}

TEST(MetricsServer, ClientsThatHoldOnAreClosedAndTheOthersWaitTheirTurn) {
    ServerLimits limits;
    limits.connections = 3;
    limits.perAddress = 3;
    limits.idleTimeoutSeconds = 1;
    MetricsServer server(
        {"127.0.0.1", 0}, [] { return std::string("x 1\n"); }, limits);
    server.Start();

    // Every place taken by clients that send half a request and wait.
    std::vector<sys::UniqueFd> holders;
    for (unsigned i = 0; i < limits.connections; ++i) {
        holders.push_back(Connect(server.Port()));
        ::send(holders.back().get(), "GET /met", 8, MSG_NOSIGNAL);
    }
    // One more waits in the backlog until a place is free: the idle timeout
    // closes the holders, and only then is it answered.
    const std::string answer = Request(server.Port(), "GET /metrics HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.substr(9, 3), "200") << answer;
    for (auto& holder : holders) {
        EXPECT_TRUE(ClosedByServer(holder.get())) << "a holder was still open";
    }

    // A request larger than a connection may buffer is refused, not stored.
    const std::string huge =
        "GET /metrics HTTP/1.0\r\nX-Fill: " + std::string(64 * 1024, 'a') + "\r\n\r\n";
    const std::string refused = Request(server.Port(), huge);
    EXPECT_EQ(refused.find(" 200 "), std::string::npos) << refused.substr(0, 40);
}

TEST(MetricsServer, AddressesAndPortsThatCannotBeServed) {
    struct Case {
        const char* text;
        bool valid;
    };
    for (const Case& c :
         {Case{"127.0.0.1:9513", true}, Case{"0.0.0.0:0", true}, Case{"127.0.0.1", false},
          Case{"localhost:9513", false}, Case{"127.0.0.1:65536", false},
          Case{"127.0.0.1:95x", false}, Case{":9513", false}, Case{"[::1]:9513", false},
          Case{"127.0.0.1:", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseListenAddress(c.text).has_value(), c.valid);
    }
    EXPECT_EQ(ParseListenAddress("10.1.2.3:9513")->host, "10.1.2.3");
    EXPECT_EQ(ParseListenAddress("10.1.2.3:9513")->port, 9513);

    // A port already taken: the start fails and says where.
    MetricsServer first({"127.0.0.1", 0}, [] { return std::string(); });
    first.Start();
    MetricsServer second({"127.0.0.1", first.Port()}, [] { return std::string(); });
    try {
        second.Start();
        FAIL() << "a second server on one port";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(first.Port())),
                  std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace mirant::metrics
