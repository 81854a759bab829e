// The console of the headless program: every line of the service log, the
// message log and the announcement log goes to standard error, one per line,
// UTF-8, in the order the lines were handed over. When standard error is the
// journal, each line begins with its syslog level ("<3>", "<4>", "<6>").
//
// Producers only queue (UiHandoff); the UI thread hands a batch at a time to
// the writer, which never makes it wait for the stream.
// Display values and what the form shows are only kept: nothing draws them,
// but they stay readable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/form_console.h"
#include "console/ui_handoff.h"

namespace mirant::console {

// Receives each batch of lines on the UI thread, in queue order.
using LineWriter = std::function<void(const std::vector<std::string>& lines)>;

// Writes lines to standard error, one per line, and returns when they are
// written. Control characters inside a line (a relayed message may carry any
// byte) are written as \xNN so that each line stays one line and cannot
// drive the terminal.
void WriteLinesToStderr(const std::vector<std::string>& lines);

// Whether standard error is the journal (JOURNAL_STREAM names it), read once.
bool StderrIsJournal();

// The program's writer: the same lines to standard error, through a
// StreamWriter, so that a stalled standard error never makes the UI thread
// wait (stream_writer.h). With `priorities` its own count of dropped lines
// carries the journal's level prefix too.
LineWriter StderrLineWriter(bool priorities = StderrIsJournal());

class HeadlessConsole final : public FormConsole {
public:
    // Construct on the UI thread, after the QCoreApplication. With
    // `priorities` each line goes out behind its syslog level ("<3>▶ CRC 오류",
    // log_priority.h), for the journal.
    explicit HeadlessConsole(LineWriter writer = StderrLineWriter(),
                             std::size_t maxLines = LogQueue::kDefaultMaxLines,
                             bool priorities = StderrIsJournal());
    ~HeadlessConsole() override;  // writes what is still queued, counts included

    void ServiceLog(std::string_view line) override;
    void RejectLog(std::string_view line) override;
    void MessageLog(std::string_view line) override;
    void HapticLog(std::string_view line) override;
    void Show(relay::Display display, std::int64_t value) override;
    void PacketGrid(int count, const codec::TCrcArr& crcs, const codec::UdpPckRec& rec) override;
    void SkeletonPreview(int count, const codec::UdpPckRec& rec) override;
    void StatusText(std::string_view text) override;
    void SetButtons(bool startEnabled, bool stopEnabled) override;
    void SetMenuEnabled(bool enabled) override;
    void Delay(int milliseconds) override;

    void BeginCreate() override {}
    void EndCreate() override {}
    void ShowLocalIp(std::string_view address) override { localIp_ = address; }
    void ShowPeerRelay(std::string_view text) override { peerRelay_ = text; }
    void SetOptrekEnabled(bool enabled) override { optrekEnabled_ = enabled; }
    void StatusTick(std::optional<std::int32_t> sharedCounter) override;
    void ClearView() override {}

    // Writes every queued line now. UI thread.
    void Flush() { handoff_.FlushLines(); }

    // What a window would show. Display values: any thread; the rest: UI thread.
    std::int64_t DisplayValue(relay::Display display) const override;
    LogCounts LogCounters() const override { return handoff_.LogCounters(); }
    const std::string& Status() const { return status_; }
    bool StartEnabled() const { return startEnabled_; }
    bool StopEnabled() const { return stopEnabled_; }
    bool MenuEnabled() const { return menuEnabled_; }
    const std::string& LocalIp() const { return localIp_; }
    const std::string& PeerRelay() const { return peerRelay_; }
    bool OptrekEnabled() const { return optrekEnabled_; }
    const std::string& SharedCounterText() const { return sharedCounter_; }  // status panel 3

private:
    LineWriter writer_;
    const bool priorities_;
    UiHandoff handoff_;
    std::vector<std::string> texts_;  // reused for each batch
    std::string status_ = "UDP:";
    bool startEnabled_ = true;
    bool stopEnabled_ = false;
    bool menuEnabled_ = true;
    bool optrekEnabled_ = true;
    std::string localIp_;
    std::string peerRelay_ = "999.999.999.999";
    std::string sharedCounter_;
};

}  // namespace mirant::console
