// Starting and stopping the six endpoints together (UI thread).
#include <set>

#include "codec/capture_files.h"
#include "relay/endpoints.h"
#include "relay/relay.h"
#include "sys/site_link.h"

namespace mirant::relay {
namespace {

// Saves the session's frames as log.txt. When that fails they are kept in a
// file of their own whose path is logged; frames that reach no file at all
// are reported, and framesLost remembers it for the program's exit status.
void SaveLogTxt(RelayState& s, RelayConsole& console,
                std::set<std::filesystem::path>& sessionFilesOfThisRun) {
    console.ServiceLog("Save Log.txt");
    try {
        for (const std::string& note : s.FrameLog.Save(s.logTxtName)) console.ServiceLog(note);
    } catch (const std::exception& e) {
        console.ServiceLog(e.what());
        try {
            const std::filesystem::path kept = s.FrameLog.Keep();
            if (!kept.empty()) {
                console.ServiceLog("Frames kept in " + kept.string());
                sessionFilesOfThisRun.insert(kept);
            }
        } catch (const std::exception& keepFailure) {
            console.ServiceLog(std::string(keepFailure.what()) + " (" +
                               std::to_string(s.FrameLog.Size()) + " frames lost)");
            s.framesLost.store(true, std::memory_order_relaxed);
        }
    }
    // Frames the disk did not take are missing from log.txt: say so.
    if (const std::size_t lost = s.FrameLog.Lost()) {
        console.ServiceLog(s.FrameLog.LossReason() + " (" + std::to_string(lost) +
                           " frames missing from log.txt)");
        s.framesLost.store(true, std::memory_order_relaxed);
    }
}

// What the free-space floor held back since the last stop.
void ReportLeftOut(RelayState& s, RelayConsole& console) {
    const std::uint64_t frames = s.FrameLog.Floor().TakeLeftOut();
    const std::uint64_t records = s.logDatFloor.TakeLeftOut();
    if (frames == 0 && records == 0) return;
    console.ServiceLog("Left out while the disk was low: " + std::to_string(frames) +
                       " frames of log.txt, " + std::to_string(records) + " records of Log.dat");
}

}  // namespace

void Relay::ServerStart() {
    RelayState& s = state_;
    s.FrameLog.Clear();
    // The session's frames are kept on disk beside log.txt as they come;
    // beside the file a link named log.txt leads to, so that STOP renames
    // the session onto that file and the link stays.
    const sys::SiteLink logTxt = sys::ResolveSiteLink(s.logTxtName);
    s.FrameLog.SetFolder((logTxt.refusal.empty() ? logTxt.file : s.logTxtName).parent_path());
    if (IsRunning()) return;
    AnnounceLeftoverSessions(s.FrameLog.Folder());
    // Log.dat's disk is watched where the records go (through a link the
    // site made, on the disk it leads to). The listeners are stopped here.
    const sys::SiteLink logDat = sys::ResolveSiteLink(s.LogDatName);
    s.logDatFloor.SetFile(s.LogDatName.empty() || !logDat.refusal.empty() ? s.LogDatName
                                                                          : logDat.file);
    startFailure_.clear();
    // Each listener may read its first datagram as soon as it is bound, so
    // the flag is down before the first bind. A start that fails puts it
    // back as it was, so that the endpoints it left bound treat datagrams
    // as they did before the START.
    const bool wasStopping = s.ServerStopping.exchange(false, std::memory_order_relaxed);
    try {
        // Host names among the peers are looked up on the resolver's own
        // thread from now on; the listeners only take the last good address.
        endpoints_->resolver.Watch(
            {s.peers.ContentsSvrIp, s.peers.OtherUdpSvrIp, s.peers.MsgSvrIp});
        ActivateAll();
        constexpr auto kRelaxed = std::memory_order_relaxed;
        s.mCnt.store(0, kRelaxed);
        s.mpCnt.store(0, kRelaxed);
        s.mMsgCnt.store(0, kRelaxed);
        s.mMsgRcvCnt.store(0, kRelaxed);
        s.PpsTick.store(-1, kRelaxed);
    } catch (const std::exception& e) {
        s.ServerStopping.store(wasStopping, std::memory_order_relaxed);
        // Nothing bound: the relay does not run, and a stopped relay looks
        // no names up.
        if (!IsRunning()) endpoints_->resolver.StopWatching();
        startFailure_ = e.what();
        console_.ServiceLog(startFailure_);
    }
    if (IsRunning()) console_.SetButtons(false, true);
}

// A session file beside log.txt that no close of this run made is what a
// run that ended without its close (a crash, SIGKILL, a power cut) left: its
// frames are there and nowhere else. It is named once, never touched.
void Relay::AnnounceLeftoverSessions(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    for (const codec::LeftoverSession& left : codec::FindLeftoverSessions(folder)) {
        if (!sessionFilesOfThisRun_.insert(left.file).second) continue;
        console_.ServiceLog("Session file of an earlier run kept: " + left.file.string() + " (" +
                            std::to_string(left.frames) + " frames)");
    }
}

void Relay::ActivateAll() {
    Endpoints& e = *endpoints_;
    e.UDPServer.Activate([this] {
        console_.ServiceLog("▶ UDP (7500) Bind Ok");
        console_.StatusText("UDP:7500");
    });
    e.UDPRlySvr.Activate({});
    e.OtherUDPServer.Activate([this] { console_.ServiceLog("▶ Bind (7499) Other UDP Ok"); });
    e.StrUDPSvr.Activate([this] { console_.ServiceLog("▶ Msg (7498) Bind Ok"); });
    e.MsgUDPSvr.Activate([this] { console_.ServiceLog("▶ Msg-Relay (7497) Bind Ok"); });
    e.HapticServer.Activate();
}

void Relay::DeactivateAll() {
    Endpoints& e = *endpoints_;
    e.UDPServer.Deactivate();
    e.UDPRlySvr.Deactivate();
    e.OtherUDPServer.Deactivate();
    e.StrUDPSvr.Deactivate();
    e.MsgUDPSvr.Deactivate();
    e.HapticServer.Deactivate();
}

void Relay::StartBtnClick() {
    console_.SetMenuEnabled(false);
    ServerStart();
    state_.RelayCnt.store(0, std::memory_order_relaxed);
    state_.mOthCnt.store(0, std::memory_order_relaxed);
    console_.SetMenuEnabled(true);
}

void Relay::ServerStop() {
    RelayState& s = state_;
    s.ServerStopping.store(true, std::memory_order_relaxed);
    // Host names are looked up again from the next START on.
    endpoints_->resolver.StopWatching();
    console_.Delay(100);

    // A log.txt that cannot be written is reported, and the stop goes on:
    // leaving the endpoints half-stopped would help nobody.
    if (s.switches.save.load(std::memory_order_relaxed))
        SaveLogTxt(s, console_, sessionFilesOfThisRun_);
    ReportLeftOut(s, console_);

    if (IsRunning()) {
        try {
            console_.ServiceLog("Wait.. UDP Server Closing..");
            DeactivateAll();
            console_.ServiceLog("Server Closed");
            console_.StatusText("UDP:Stop");
        } catch (const std::exception& e) {
            console_.StatusText("UDP:Fail");
            console_.ServiceLog(e.what());
        }
    }
    if (IsRunning()) return;
    console_.SetButtons(true, false);
    console_.ServiceLog("Stop");
}

void Relay::StopBtnClick() {
    console_.SetMenuEnabled(false);
    ServerStop();
    console_.SetMenuEnabled(true);
}

bool Relay::IsRunning() const { return endpoints_->UDPServer.Active(); }

std::array<EndpointState, 6> Relay::EndpointStates() const {
    const Endpoints& e = *endpoints_;
    const Ports& p = options_.ports;
    return {{{"UDP", p.skeleton, e.UDPServer.Active()},
             {"UDP", p.rawRelay, e.UDPRlySvr.Active()},
             {"UDP", p.peer, e.OtherUDPServer.Active()},
             {"UDP", p.strMsg, e.StrUDPSvr.Active()},
             {"UDP", p.msgRelay, e.MsgUDPSvr.Active()},
             {"TCP", p.haptic, e.HapticServer.Active()}}};
}

}  // namespace mirant::relay
