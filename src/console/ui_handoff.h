// Carries what the relay reports from any thread to the UI thread, the same
// way for the window and for the headless console.
//
// - Lines (service, message and announcement logs) queue in the order each
//   producer handed them over; the first line of a batch posts one drain to
//   the UI thread, which takes everything queued by then. Each distinct
//   service line is folded in the queue, and lines about rejected datagrams
//   kept within a budget (log_queue.h); a one-second timer lets their counts
//   out when nothing else comes.
// - Display values are only stored: a label shows the latest value, so the UI
//   thread picks up whatever changed when it gets round to it.
// - Packet-grid and preview feeds keep only what a view can still show: the
//   last few datagrams for the grid, the last one for the preview.
//
// Producers never wait for the UI thread and never post more than one event
// per batch, whatever the datagram rate.
#pragma once

#include <QObject>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "codec/packet.h"
#include "console/log_queue.h"
#include "relay/console.h"

namespace mirant::console {

// One datagram handed to the packet grid or the preview: the packets it
// carried and the checksums the ingress computed for them.
struct PacketFeed {
    int count = 0;
    codec::TCrcArr crcs{};
    codec::UdpPckRec rec;
};

class UiHandoff {
public:
    // The grid never shows more than six rows, and a datagram brings at least
    // one packet: six datagrams are all it could ever need at once.
    static constexpr std::size_t kGridDepth = 6;

    using LinesHandler = std::function<void(std::vector<LogLine>& lines)>;

    // Construct on the UI thread, after the QCoreApplication. `onLines`
    // receives each drained batch on the UI thread, in queue order.
    explicit UiHandoff(LinesHandler onLines, std::size_t maxLines = LogQueue::kDefaultMaxLines);
    UiHandoff(const UiHandoff&) = delete;
    UiHandoff& operator=(const UiHandoff&) = delete;

    // Any thread.
    void PushLine(LogChannel channel, std::string_view line);
    // A service line about a rejected datagram, within its budget (log_queue.h).
    void PushRejected(std::string_view line);
    void Show(relay::Display display, std::int64_t value);
    void PushGrid(int count, const codec::TCrcArr& crcs, const codec::UdpPckRec& rec);
    void PushPreview(int count, const codec::UdpPckRec& rec);

    // UI thread. Hands every queued line to `onLines` now; with `final`,
    // also the count of repeats not yet due (the last flush).
    void FlushLines(bool final = false);
    // What became of the lines pushed so far (log_queue.h), any thread.
    LogCounts LogCounters() const { return queue_.Counts(); }
    // The latest value of a display (0 before the first), any thread.
    std::int64_t DisplayValue(relay::Display display) const;
    // The latest value when it was shown again since the last take. UI thread.
    std::optional<std::int64_t> TakeDisplay(relay::Display display);
    // The grid datagrams not yet taken (at most kGridDepth, oldest first),
    // appended to `out`. UI thread.
    void TakeGrid(std::vector<PacketFeed>& out);
    // The latest preview datagram, when there is one not yet taken. UI thread.
    bool TakePreview(PacketFeed& out);

private:
    static constexpr auto kDisplays = static_cast<std::size_t>(relay::Display::kCount);

    LinesHandler onLines_;
    LogQueue queue_;
    std::vector<LogLine> batch_;  // reused by FlushLines

    std::array<std::atomic<std::int64_t>, kDisplays> values_{};
    std::array<std::atomic<bool>, kDisplays> changed_{};

    // Held only to copy one datagram in or a few out: a listener never waits
    // behind the UI thread's drawing.
    std::mutex feedMutex_;
    std::array<PacketFeed, kGridDepth> grid_;
    std::size_t gridNext_ = 0;     // slot the next datagram goes to
    std::size_t gridPending_ = 0;  // datagrams not yet taken, at most kGridDepth
    PacketFeed preview_;
    bool previewPending_ = false;

    // Lives on the UI thread: queued drains are delivered there, and any still
    // pending when the hand-off goes away are discarded with it.
    QObject uiThread_;
    QTimer repeatCounts_;  // drains once a second, for counts of folded repeats
};

}  // namespace mirant::console
