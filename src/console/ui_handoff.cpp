/*
 * Carries relay output from any thread to the UI thread. Lines go into a LogQueue and are drained
 * on the UI thread by calls queued to uiThread_ and by a repeating timer. Display values sit in
 * atomics, each with a changed flag. Grid datagrams are copied under feedMutex_ into a ring of
 * kGridDepth slots, and preview datagrams into a single slot. The UI thread takes them out with
 * TakeGrid and TakePreview.
 */
#include "console/ui_handoff.h"

#include <cstring>

namespace mirant::console {
namespace {

// Callers check the result against kDisplays. An out-of-range display is ignored by Show and reads
// as 0 or nothing elsewhere.
std::size_t Index(relay::Display display) { return static_cast<std::size_t>(display); }

// Copies only the packets the datagram carried; the other slots are never read.
void Fill(PacketFeed& feed, int count, const codec::UdpPckRec& rec) {
    // Copies count × kPacketSize bytes. Count is kept within 1..kMaxPackets by the checks in
    // PushGrid and PushPreview, and the Take methods reuse only counts stored by them.
    feed.count = count;
    std::memcpy(&feed.rec, &rec, static_cast<std::size_t>(count) * codec::kPacketSize);
}

}  // namespace

UiHandoff::UiHandoff(LinesHandler onLines, std::size_t maxLines)
    : onLines_(std::move(onLines)), queue_(maxLines) {
    // The timer drains even when no new line arrives, so counts of folded repeats still get out.
    repeatCounts_.setInterval(static_cast<int>(LogQueue::kFirstRepeatReportMs));
    QObject::connect(&repeatCounts_, &QTimer::timeout, &uiThread_, [this] { FlushLines(); });
    repeatCounts_.start();
}

void UiHandoff::PushLine(LogChannel channel, std::string_view line) {
    // A drain is posted only when Push returns true. It is queued to uiThread_, so it runs on the
    // UI thread.
    if (queue_.Push(channel, line)) {
        QMetaObject::invokeMethod(
            &uiThread_, [this] { FlushLines(); }, Qt::QueuedConnection);
    }
}

void UiHandoff::PushRejected(std::string_view line) {
    if (queue_.PushRejected(line)) {
        QMetaObject::invokeMethod(
            &uiThread_, [this] { FlushLines(); }, Qt::QueuedConnection);
    }
}

void UiHandoff::FlushLines(bool final) {
    // clear keeps the vector's capacity, so steady draining does not reallocate.
    batch_.clear();
    queue_.TakeAll(batch_, final);
    if (!batch_.empty() && onLines_) onLines_(batch_);
}

void UiHandoff::Show(relay::Display display, std::int64_t value) {
    const std::size_t i = Index(display);
    if (i >= kDisplays) return;
    values_[i].store(value, std::memory_order_relaxed);
    // Release: whoever sees the flag also sees this value (or a later one).
    changed_[i].store(true, std::memory_order_release);
}

std::int64_t UiHandoff::DisplayValue(relay::Display display) const {
    const std::size_t i = Index(display);
    return i < kDisplays ? values_[i].load(std::memory_order_relaxed) : 0;
}

std::optional<std::int64_t> UiHandoff::TakeDisplay(relay::Display display) {
    const std::size_t i = Index(display);
    // The exchange clears the flag, and its acquire pairs with the release in Show. Two Shows
    // before one take yield one result, carrying the latest value.
    if (i >= kDisplays || !changed_[i].exchange(false, std::memory_order_acquire)) {
        return std::nullopt;
    }
    return values_[i].load(std::memory_order_relaxed);
}

void UiHandoff::PushGrid(int count, const codec::TCrcArr& crcs, const codec::UdpPckRec& rec) {
    if (count < 1 || count > codec::kMaxPackets) return;
    std::lock_guard lock(feedMutex_);
    PacketFeed& slot = grid_[gridNext_];
    Fill(slot, count, rec);
    slot.crcs = crcs;
    gridNext_ = (gridNext_ + 1) % kGridDepth;
    if (gridPending_ < kGridDepth) ++gridPending_;
}

void UiHandoff::TakeGrid(std::vector<PacketFeed>& out) {
    std::lock_guard lock(feedMutex_);
    // This is the oldest pending slot. With kGridDepth 6 after eight pushes, gridNext_ is 2 and
    // gridPending_ is 6, so first = (2 + 6 - 6) % 6 = 2 and slots 2, 3, 4, 5, 0, 1 are read. The
    // first two datagrams were overwritten.
    const std::size_t first = (gridNext_ + kGridDepth - gridPending_) % kGridDepth;
    for (std::size_t k = 0; k < gridPending_; ++k) {
        const PacketFeed& slot = grid_[(first + k) % kGridDepth];
        PacketFeed& copy = out.emplace_back();
        Fill(copy, slot.count, slot.rec);
        copy.crcs = slot.crcs;
    }
    gridPending_ = 0;
}

void UiHandoff::PushPreview(int count, const codec::UdpPckRec& rec) {
    if (count < 1 || count > codec::kMaxPackets) return;
    std::lock_guard lock(feedMutex_);
    // A newer datagram overwrites one not yet taken. Only the latest is kept.
    Fill(preview_, count, rec);
    previewPending_ = true;
}

bool UiHandoff::TakePreview(PacketFeed& out) {
    std::lock_guard lock(feedMutex_);
    if (!previewPending_) return false;
    Fill(out, preview_.count, preview_.rec);
    previewPending_ = false;
    return true;
}

}  // namespace mirant::console
