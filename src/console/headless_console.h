// The console of the headless program: every line of the service log, the
// message log and the announcement log goes to standard error, one per line,
// UTF-8, in the order the lines were handed over.
//
// Producers only queue (LogQueue); the UI thread writes. The first line of a
// batch posts one call to the UI thread, which writes everything queued by
// then, so a flood of lines costs one event per batch, not one per line.
// Display values are only stored: nothing shows them, but they stay readable.
#pragma once

#include <QObject>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/log_queue.h"
#include "relay/console.h"

namespace mirant::console {

// Receives each batch of lines on the UI thread, in queue order.
using LineWriter = std::function<void(const std::vector<std::string>& lines)>;

// Writes lines to standard error, one per line. Control characters inside a
// line (a relayed message may carry any byte) are written as \xNN so that
// each line stays one line and cannot drive the terminal.
void WriteLinesToStderr(const std::vector<std::string>& lines);

class HeadlessConsole final : public relay::RelayConsole {
public:
    // Construct on the UI thread, after the QCoreApplication.
    explicit HeadlessConsole(LineWriter writer = WriteLinesToStderr,
                             std::size_t maxLines = LogQueue::kDefaultMaxLines);
    ~HeadlessConsole() override;  // writes what is still queued

    void ServiceLog(std::string_view line) override;
    void MessageLog(std::string_view line) override;
    void HapticLog(std::string_view line) override;
    void Show(relay::Display display, std::int64_t value) override;
    void PacketGrid(int count, const codec::TCrcArr& crcs, const codec::UdpPckRec& rec) override;
    void SkeletonPreview(int count, const codec::UdpPckRec& rec) override;
    void StatusText(std::string_view text) override;
    void SetButtons(bool startEnabled, bool stopEnabled) override;
    void SetMenuEnabled(bool enabled) override;
    void Delay(int milliseconds) override;

    // Writes every queued line now. UI thread.
    void Flush();

    // What a window would show. Display values: any thread; the rest: UI thread.
    std::int64_t DisplayValue(relay::Display display) const;
    const std::string& Status() const { return status_; }
    bool StartEnabled() const { return startEnabled_; }
    bool StopEnabled() const { return stopEnabled_; }
    bool MenuEnabled() const { return menuEnabled_; }

private:
    void Enqueue(std::string_view line);

    LineWriter writer_;
    LogQueue queue_;
    std::vector<std::string> batch_;  // reused by Flush
    std::array<std::atomic<std::int64_t>, static_cast<std::size_t>(relay::Display::kCount)>
        displays_{};
    std::string status_ = "UDP:";
    bool startEnabled_ = true;
    bool stopEnabled_ = false;
    bool menuEnabled_ = true;
    // Lives on the UI thread: queued drains are delivered there, and any still
    // pending when the console goes away are discarded with it.
    QObject uiThread_;
};

}  // namespace mirant::console
