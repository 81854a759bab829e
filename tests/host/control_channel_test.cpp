/*
 * Exercises the local control channel: which inputs ParseRequest accepts, and how the client calls
 * SendRequest and QueryStatus behave against a relay side. The relay side is played on a test
 * thread with SingleInstance, AcceptClient, ReadRequest and SendAnswer. A request counts as
 * confirmed only when the relay's answer arrives and reads as success; every other outcome fills
 * the error string. The relay side must never block on a client that is slow to ask or slow to
 * read, and it turns away peers of another user. The last tests check how the per-user control
 * folder is chosen and which existing folders are accepted.
 */
#include "host/control_channel.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../fakes/temp_folder.h"
#include "host/control_folder.h"
#include "host/single_instance.h"

namespace mirant::host {
namespace {

TEST(ControlChannel, ParsesOnlyTheThreeRequestNumbersAndTheStatusWord) {
    // Only the three exact numbers and the lowercase word are requests, each allowed one trailing
    // line feed and nothing else. A leading zero, a blank, a carriage return, a second line feed
    // or another case is rejected.
    EXPECT_EQ(ParseRequest("1129"), 1129);
    EXPECT_EQ(ParseRequest("1224\n"), 1224);
    EXPECT_EQ(ParseRequest("1226"), 1226);
    EXPECT_EQ(ParseRequest("status"), kStatusRequest);
    EXPECT_EQ(ParseRequest("status\n"), kStatusRequest);
    for (const char* bad :
         {"", "\n", "1357", "01224", "1224\n\n", " 1224", "1224 ", "12245", "0", "Status", "STATUS",
          "status\n\n", " status", "status ", "status\r\n", "stat", "statuses"}) {
        EXPECT_EQ(ParseRequest(bad), std::nullopt) << '"' << bad << '"';
    }
    // The explicit length keeps the NUL byte, which must not be taken as the end of the text.
    EXPECT_EQ(ParseRequest(std::string_view("status\0", 7)), std::nullopt);
}

class ControlChannelTest : public ::testing::Test {
protected:
    // The relay's side on a thread of its own: serves `count` connections,
    // answering each request with `answer` (nothing: closed unanswered).
    std::thread Serve(int count, std::function<std::optional<std::string>(int)> answer) {
        // The thread holds its own copies of count and answer. handled_ is read only after the
        // thread is joined.
        return std::thread([this, count, answer = std::move(answer)] {
            for (int served = 0; served < count;) {
                pollfd ready{instance_->fd(), POLLIN, 0};
                // A 10 second bound, so a client that never connects ends the thread instead of
                // hanging the test.
                if (::poll(&ready, 1, 10'000) != 1) return;
                AcceptedClient accepted = AcceptClient(instance_->fd());
                // A connection that is turned away comes back with a negative fd and does not
                // count.
                if (!accepted.accepted || accepted.client.get() < 0) continue;
                // The connection is counted before its request is read, so a client that sends
                // nothing still uses up one of count.
                ++served;
                int number = 0;
                pollfd request{accepted.client.get(), POLLIN, 0};
                if (::poll(&request, 1, 10'000) != 1 ||
                    ReadRequest(accepted.client.get(), number) != RequestRead::Request) {
                    continue;
                }
                handled_.push_back(number);
                if (const auto text = answer(number)) SendAnswer(accepted.client.get(), *text);
            }
        });
    }

    testing::TempFolder temp_{"ctl"};
    const std::filesystem::path folder_ = temp_.path() / "rt";
    std::optional<SingleInstance> instance_;
    std::vector<int> handled_;
};

TEST_F(ControlChannelTest, ARequestIsConfirmedOnlyByTheRelaysAnswer) {
    std::string error;
    EXPECT_FALSE(SendRequest(1224, error, folder_));
    EXPECT_EQ(error, "Mirant is not running") << "no folder: no relay ever ran";
    ASSERT_TRUE(PrepareControlFolder(folder_, error)) << error;
    // The folder now exists, but nothing is listening in it.
    EXPECT_FALSE(SendRequest(1224, error, folder_));
    EXPECT_EQ(error, "Mirant is not running") << "no socket";

    instance_ = SingleInstance::Acquire(folder_);
    ASSERT_TRUE(instance_.has_value());
    // FailedAnswer's text comes back as the error, with its line feed turned into a blank. No
    // answer at all and an OK without its line feed both fail.
    const struct {
        int number;
        std::optional<std::string> answer;
        bool confirmed;
        std::string error;
    } cases[] = {
        {1129, "OK\n", true, ""},
        {1226, "OK\n", true, ""},
        {1224, FailedAnswer("2 frames\nlost"), false, "2 frames lost"},
        {1224, std::nullopt, false,
         "Mirant closed the connection without an answer (the request was refused, or Mirant "
         "ended)"},
        {1129, "OK", false, "Unexpected answer from Mirant"},
    };
    for (const auto& c : cases) {
        // One connection per case. The thread is joined after the client returns, so handled_ is
        // settled before it is read.
        std::thread relay = Serve(1, [&](int) { return c.answer; });
        error.clear();
        const bool confirmed = SendRequest(c.number, error, folder_);
        relay.join();
        EXPECT_EQ(confirmed, c.confirmed) << c.number;
        EXPECT_EQ(error, c.error) << c.number;
    }
    // Every request reached the relay in order, including the unanswered and the malformed ones.
    EXPECT_EQ(handled_, (std::vector<int>{1129, 1226, 1224, 1224, 1129}));

    instance_->Release();
    // Release removes the socket, so a client gets the same error as before any relay ran.
    EXPECT_FALSE(SendRequest(1226, error, folder_));
    EXPECT_EQ(error, "Mirant is not running") << "released: the socket is gone";
}

TEST_F(ControlChannelTest, TheStatusComesBackWholeUpToTheLimit) {
    instance_ = SingleInstance::Acquire(folder_);
    ASSERT_TRUE(instance_.has_value());
    // The text is 100 characters over the limit, so the answer must come back cut to exactly
    // kMaxAnswerSize.
    const std::string longText(kMaxAnswerSize + 100, 'x');
    for (const auto& [text, expected] :
         {std::pair<std::string, std::string>{"Mirant v1\npid: 7\n", "Mirant v1\npid: 7\n"},
          {longText, longText.substr(0, kMaxAnswerSize)}}) {
        std::thread relay = Serve(1, [&](int) { return text; });
        std::string status;
        std::string error;
        EXPECT_TRUE(QueryStatus(status, error, folder_)) << error;
        relay.join();
        EXPECT_EQ(status, expected);
    }
    EXPECT_EQ(handled_, (std::vector<int>{kStatusRequest, kStatusRequest}));

    // A relay that takes the request and never answers: the wait ends.
    std::string status = "left over";
    std::string error;
    // No thread serves the socket now, so the timeout given as 100 ends the wait, and status is
    // emptied rather than left as it was.
    EXPECT_FALSE(QueryStatus(status, error, folder_, 100));
    EXPECT_EQ(error, "The status request was not answered (Mirant is not answering)");
    EXPECT_EQ(status, "");
}

// Clients that ask and never read their answers, and clients that connect
// and never ask: each has its own connection, so the relay answers them
// without waiting and the next client is served like any other.
TEST_F(ControlChannelTest, ClientsThatNeverReadOrNeverAskHoldUpNobody) {
    instance_ = SingleInstance::Acquire(folder_);
    ASSERT_TRUE(instance_.has_value());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The clients connect straight to the socket path instead of using SendRequest, so they can
    // stop halfway through a request.
    std::strcpy(address.sun_path, instance_->SocketPath().c_str());
    std::vector<sys::UniqueFd> clients;
    for (int i = 0; i < 64; ++i) {
        // A sequenced-packet socket, the same type the channel's clients use.
        sys::UniqueFd client(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        ASSERT_EQ(
            ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
        // Even-numbered clients ask for the status; odd-numbered ones only connect.
        if (i % 2 == 0) {
            ASSERT_EQ(::send(client.get(), "status\n", 7, 0), 7);
        }
        clients.push_back(std::move(client));
    }
    const std::string bigAnswer(kMaxAnswerSize, 's');
    // Clients are accepted in the order they connected, so i still tells the askers from the
    // silent ones.
    for (int i = 0; i < 64; ++i) {
        AcceptedClient accepted = AcceptClient(instance_->fd());
        ASSERT_TRUE(accepted.accepted);
        ASSERT_GE(accepted.client.get(), 0);
        int number = -1;
        // ReadRequest does not wait: a client that has sent nothing yields NotYet at once.
        const RequestRead read = ReadRequest(accepted.client.get(), number);
        if (i % 2 == 0) {
            ASSERT_EQ(read, RequestRead::Request);
            SendAnswer(accepted.client.get(), bigAnswer);  // returns: never blocks
        } else {
            EXPECT_EQ(read, RequestRead::NotYet);
        }
    }
    // All 64 connections have been taken from the queue.
    EXPECT_FALSE(AcceptClient(instance_->fd()).accepted) << "nobody else waiting";

    // A normal client after all of them is still served.
    std::thread relay = Serve(1, [](int) { return std::string("Mirant v1\n"); });
    std::string status;
    std::string error;
    EXPECT_TRUE(QueryStatus(status, error, folder_)) << error;
    relay.join();
    EXPECT_EQ(status, "Mirant v1\n");
}

TEST_F(ControlChannelTest, AnotherUserIsNeitherServedNorAnswered) {
    // Changing to another uid needs root, so without it the test is skipped.
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    instance_ = SingleInstance::Acquire(folder_);
    ASSERT_TRUE(instance_.has_value());
    // The folder keeps other users out; opened up here to show that the
    // relay turns them away as well.
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(instance_->SocketPath().c_str(), 0666), 0);
    // The child acts as the other user and reports through its exit code. 1 is the expected end,
    // and 2 to 6 name the step that went wrong.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is set first, because after setuid the process can no longer change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        // Our own client does not even use a folder of another user.
        std::string error;
        // The client refuses the other user's folder; 500 bounds the wait in case it got as far as
        // connecting.
        if (SendRequest(1224, error, folder_, 500)) ::_exit(3);
        if (error.find("belongs to another user") == std::string::npos) ::_exit(4);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        std::strcpy(to.sun_path, (folder_ / "VortanSvr").c_str());
        // The child connects directly to the socket, past the client's ownership check.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) ::_exit(5);
        // The relay may close the connection before the request is even
        // sent; either way it ends without an answer.
        if (::send(fd, "1224\n", 5, MSG_NOSIGNAL) != 5) ::_exit(1);
        char answer[16];
        ::_exit(::recv(fd, answer, sizeof answer, 0) <= 0 ? 1 : 6);
    }
    pollfd ready{instance_->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10'000), 1) << "the connection itself arrives";
    // The connection from the other user is accepted from the queue but closed at once, which
    // leaves a negative client fd.
    AcceptedClient accepted = AcceptClient(instance_->fd());
    EXPECT_TRUE(accepted.accepted);
    EXPECT_LT(accepted.client.get(), 0) << "but is closed at once";
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 1 means the other user got no answer, whichever way the connection ended.
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(ControlFolder, EachUserHasAFolderOfTheirOwn) {
    const struct {
        // The fields are given in order: uid, override folder, runtime directory and a flag. With
        // the flag set and no runtime directory, a user still gets /run/user/<uid>/mirant.
        FolderEnvironment env;
        std::string folder;
    } cases[] = {
        {{1000, "", "/run/user/1000", true}, "/run/user/1000/mirant"},
        {{1000, "", "", true}, "/run/user/1000/mirant"},
        {{1000, "", "", false}, "/tmp/mirant-1000"},
        {{1000, "", "relative", false}, "/tmp/mirant-1000"},
        {{0, "", "/run/user/0", true}, "/run/mirant"},
        {{0, "", "", false}, "/run/mirant"},
        {{0, "/srv/rt", "", false}, "/srv/rt"},
        {{1000, "/srv/rt", "/run/user/1000", true}, "/srv/rt"},
        {{1000, "rt", "", false}, "/tmp/mirant-1000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseControlFolder(c.env), c.folder)
            << c.env.uid << " " << c.env.overrideDir << " " << c.env.runtimeDir;
    }
}

TEST(ControlFolder, OnlyAFolderNobodyElseCanWriteIsUsed) {
    testing::TempFolder temp("ctlf");
    const auto& base = temp.path();
    std::string error;
    bool missing = false;
    // missing is set for a path that does not exist; for the refused paths that do exist, it stays
    // false.
    EXPECT_FALSE(CheckControlFolder(base / "none", missing, error));
    EXPECT_TRUE(missing);

    ASSERT_TRUE(PrepareControlFolder(base / "made", error)) << error;
    struct stat made {};
    ASSERT_EQ(::stat((base / "made").c_str(), &made), 0);
    // The folder is created owner-only, 0700, with no special bits.
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    EXPECT_TRUE(PrepareControlFolder(base / "made", error)) << "an existing one will do";

    testing::WriteFile(base / "file", "");
    std::filesystem::create_directory(base / "open");
    ::chmod((base / "open").c_str(), 0777);
    std::filesystem::create_directory(base / "group");
    ::chmod((base / "group").c_str(), 0770);
    // A link to an acceptable folder is still refused as not a folder, so the path itself is
    // checked rather than where it leads.
    std::filesystem::create_directory_symlink(base / "made", base / "link");
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {{"file", "not a folder"},
                   {"open", "other users can write in it"},
                   {"group", "other users can write in it"},
                   {"link", "not a folder"}};
    for (const auto& r : refused) {
        EXPECT_FALSE(PrepareControlFolder(base / r.name, error)) << r.name;
        EXPECT_NE(error.find(r.reason), std::string::npos) << r.name << ": " << error;
        EXPECT_FALSE(CheckControlFolder(base / r.name, missing, error)) << r.name;
        EXPECT_FALSE(missing);
    }
    // Giving the folder to another uid needs root.
    if (::getuid() == 0) {
        std::filesystem::create_directory(base / "theirs");
        ::chmod((base / "theirs").c_str(), 0700);
        ASSERT_EQ(::chown((base / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(PrepareControlFolder(base / "theirs", error));
        // The message names the owner's uid.
        EXPECT_NE(error.find("belongs to another user (uid 65534)"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace mirant::host
