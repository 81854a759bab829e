// A RelayConsole that records everything the relay reports, for tests.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relay/console.h"

namespace mirant::testing {

// Every callback and accessor takes one mutex, so relay threads can report while the test thread
// reads. Only the log lines signal the condition variable, which is what WaitForServiceLines waits
// on.
class RecordingConsole : public relay::RelayConsole {
public:
    void ServiceLog(std::string_view line) override { Add(serviceLog_, line); }
    // Kept among the service lines, and apart as well.
    void RejectLog(std::string_view line) override {
        Add(rejectLog_, line);
        Add(serviceLog_, line);
    }
    void MessageLog(std::string_view line) override { Add(messageLog_, line); }
    void HapticLog(std::string_view line) override { Add(hapticLog_, line); }
    // Keeps the last value per display, indexed by the enum's value.
    void Show(relay::Display display, std::int64_t value) override {
        std::lock_guard lock(mutex_);
        displays_[static_cast<int>(display)] = value;
    }
    // Only the packet count is kept. The CRCs and the datagram are dropped.
    void PacketGrid(int count, const codec::TCrcArr&, const codec::UdpPckRec&) override {
        std::lock_guard lock(mutex_);
        gridCounts_.push_back(count);
    }
    void SkeletonPreview(int count, const codec::UdpPckRec&) override {
        std::lock_guard lock(mutex_);
        previewCounts_.push_back(count);
    }
    void StatusText(std::string_view text) override {
        std::lock_guard lock(mutex_);
        status_ = text;
    }
    void SetButtons(bool start, bool stop) override {
        std::lock_guard lock(mutex_);
        startEnabled_ = start;
        stopEnabled_ = stop;
    }
    void SetMenuEnabled(bool enabled) override {
        std::lock_guard lock(mutex_);
        menuEnabled_ = enabled;
    }
    // The stop's pause lets the listeners finish the datagram in hand; they
    // are joined right after it, so here it need not take real time.
    void Delay(int) override {}

    // Each accessor returns a copy made under the lock, so the caller holds a snapshot that later
    // reports cannot change.
    std::vector<std::string> ServiceLines() const { return Copy(serviceLog_); }
    std::vector<std::string> RejectLines() const { return Copy(rejectLog_); }
    std::vector<std::string> MessageLines() const { return Copy(messageLog_); }
    std::vector<std::string> HapticLines() const { return Copy(hapticLog_); }
    // Gives nullopt for a display that has never been shown.
    std::optional<std::int64_t> Shown(relay::Display display) const {
        std::lock_guard lock(mutex_);
        return displays_[static_cast<int>(display)];
    }
    std::vector<int> GridCounts() const {
        std::lock_guard lock(mutex_);
        return gridCounts_;
    }
    std::vector<int> PreviewCounts() const {
        std::lock_guard lock(mutex_);
        return previewCounts_;
    }
    std::string Status() const {
        std::lock_guard lock(mutex_);
        return status_;
    }
    bool StartEnabled() const {
        std::lock_guard lock(mutex_);
        return startEnabled_;
    }
    bool StopEnabled() const {
        std::lock_guard lock(mutex_);
        return stopEnabled_;
    }
    bool MenuEnabled() const {
        std::lock_guard lock(mutex_);
        return menuEnabled_;
    }
    // Only the four line logs are cleared. Displays, counts, status and button states stay as they
    // are.
    void ClearLines() {
        std::lock_guard lock(mutex_);
        serviceLog_.clear();
        rejectLog_.clear();
        messageLog_.clear();
        hapticLog_.clear();
    }
    // Waits (bounded) until the service log holds `count` lines.
    bool WaitForServiceLines(std::size_t count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        std::unique_lock lock(mutex_);
        // The predicate is checked again after each wake-up. The call returns false if fewer than
        // `count` lines arrive before the timeout.
        return changed_.wait_for(lock, timeout, [&] { return serviceLog_.size() >= count; });
    }

private:
    // The lock is released before notify_all, so a woken waiter can take the mutex at once.
    void Add(std::vector<std::string>& to, std::string_view line) {
        {
            std::lock_guard lock(mutex_);
            to.emplace_back(line);
        }
        changed_.notify_all();
    }
    std::vector<std::string> Copy(const std::vector<std::string>& from) const {
        std::lock_guard lock(mutex_);
        return from;
    }

    // The mutex and condition variable are mutable so that the const accessors can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> serviceLog_, rejectLog_, messageLog_, hapticLog_;
    // There is one optional slot for each Display value below kCount.
    std::array<std::optional<std::int64_t>, static_cast<int>(relay::Display::kCount)> displays_{};
    std::vector<int> gridCounts_, previewCounts_;
    // These are the values a test reads before the relay has reported anything: status "UDP:",
    // start and menu enabled, stop disabled.
    std::string status_ = "UDP:";
    bool startEnabled_ = true, stopEnabled_ = false, menuEnabled_ = true;
};

}  // namespace mirant::testing
