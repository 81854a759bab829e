// relay_core_host: the relay core behind the smallest host that runs it, for
// the end-to-end load run.
//
// It reads the three peer addresses from VortanSvr.ini beside the executable,
// applies --no-skip, presses START and serves until SIGINT or SIGTERM, then
// presses STOP. There is no window, no supervision of sibling programs and no
// shared memory: the figures it gives are the relay core's own, to set beside
// those of the full program. Accepts and ignores --headless, so that the
// load script can start it in the program's place.
#include <INIReader.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "relay/console.h"
#include "relay/relay.h"

namespace {

namespace relay = mirant::relay;

// Lines to standard error; every display value is dropped, as a console
// that nobody looks at would.
class StderrConsole : public relay::RelayConsole {
public:
    void ServiceLog(std::string_view line) override { Write(line); }
    void MessageLog(std::string_view line) override { Write(line); }
    void HapticLog(std::string_view line) override { Write(line); }
    void Show(relay::Display, std::int64_t) override {}
    void PacketGrid(int, const mirant::codec::TCrcArr&, const mirant::codec::UdpPckRec&) override {}
    void SkeletonPreview(int, const mirant::codec::UdpPckRec&) override {}
    void StatusText(std::string_view) override {}
    void SetButtons(bool, bool) override {}
    void SetMenuEnabled(bool) override {}
    void Delay(int milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

private:
    void Write(std::string_view line) {
        const std::lock_guard lock(mutex_);
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
    std::mutex mutex_;
};

std::filesystem::path ExecutableFolder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    bool skip = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-skip") == 0)
            skip = false;
        else if (std::strcmp(argv[i], "--headless") != 0) {
            std::fprintf(stderr, "usage: relay_core_host [--headless] [--no-skip]\n");
            return 2;
        }
    }

    // Block the stop signals before any thread starts, so that only the
    // sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    StderrConsole console;
    relay::Relay relay(console);
    relay::RelayState& state = relay.State();
    const INIReader ini((ExecutableFolder() / "VortanSvr.ini").string());
    state.peers.ContentsSvrIp = ini.Get("CONTENTS", "SVRIP", "127.0.0.1");
    state.peers.OtherUdpSvrIp = ini.Get("OTHERSVR", "SVRIP", "127.0.0.1");
    state.peers.MsgSvrIp = ini.Get("MSGSVR", "SVRIP", "127.0.0.1");
    state.switches.skip.store(skip);
    std::fprintf(stderr, "relay core host: contents %s, peer %s, skip %s\n",
                 state.peers.ContentsSvrIp.c_str(), state.peers.OtherUdpSvrIp.c_str(),
                 skip ? "on" : "off");

    relay.StartBtnClick();
    if (!relay.IsRunning()) return 1;
    int signal = 0;
    sigwait(&stopSignals, &signal);
    relay.StopBtnClick();
    return 0;
}
