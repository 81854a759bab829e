// The free space a capture leaves on its disk. A remote sender decides how
// fast the capture files grow (a frame's text is about five times its
// datagram), so appending stops while the file system holding a file has
// less free than a floor, and goes on once there is room again.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirant::codec {

// The space of the file system holding a file, in bytes: what an ordinary
// user may still take (the blocks kept for root are not counted) and the
// whole size.
struct FreeSpace {
    std::uint64_t available = 0;
    std::uint64_t size = 0;
};

// Tells the space of the file system holding `file` (its folder, while the
// file is not there yet); false when that cannot be told.
using FreeSpaceSource = std::function<bool(const std::filesystem::path& file, FreeSpace& space)>;
bool StatFreeSpace(const std::filesystem::path& file, FreeSpace& space);

// The least free space a capture leaves: the smaller of `bytes` and
// `percent` of the file system's size, of those that are not 0. Neither
// set: no floor.
struct SpaceFloor {
    std::uint64_t bytes = std::uint64_t{1} << 30;  // 1 GiB
    unsigned percent = 5;
    std::uint64_t For(std::uint64_t size) const;
    bool Off() const { return bytes == 0 && percent == 0; }
};

// "0" (no floor), "<n>%" (1 to 99) or "<n>[K|M|G|T]" (bytes, binary units);
// nullopt for anything else.
std::optional<SpaceFloor> ParseSpaceFloor(std::string_view text);
// "1 GiB or 5 %", as the lines and --help say it.
std::string DescribeSpaceFloor(const SpaceFloor& floor);

// Whether the next write to one capture file may go ahead. Admit is called
// by one thread at a time (the file's writer); it looks at the disk at most
// once a second, or sooner once half the room above the floor may have been
// written, and never waits for another thread. The lines it gives (pause,
// resume) go to `notice`, which must return at once.
class CaptureFloor {
public:
    explicit CaptureFloor(std::string what) : what_(std::move(what)) {}
    CaptureFloor(const CaptureFloor&) = delete;
    CaptureFloor& operator=(const CaptureFloor&) = delete;

    // Set-up, before the writers run. Without a source, StatFreeSpace;
    // without a clock, the monotonic clock in milliseconds.
    void Configure(SpaceFloor floor, FreeSpaceSource source, std::function<std::int64_t()> clockMs,
                   std::function<void(const std::string&)> notice);
    // The file whose disk is watched (not while a writer runs); empty: none,
    // every write goes ahead. The disk is looked at again with the next
    // write.
    void SetFile(std::filesystem::path file);

    // Whether `bytes` more may be written now. A write that may not is
    // counted as left out.
    bool Admit(std::size_t bytes);

    bool Paused() const { return paused_.load(std::memory_order_relaxed); }
    // The writes left out since the last call, and 0 from now on.
    std::uint64_t TakeLeftOut() { return leftOut_.exchange(0, std::memory_order_relaxed); }

    // How often the disk is looked at while nothing else asks for it.
    static constexpr std::int64_t kCheckEveryMs = 1000;
    // After this many bytes the disk is looked at again in any case, so a
    // fast writer cannot run far past the floor within the second.
    static constexpr std::uint64_t kMostBytesBetweenChecks = std::uint64_t{64} << 20;
    // ... and not sooner than after this many, however close the floor.
    static constexpr std::uint64_t kLeastBytesBetweenChecks = std::uint64_t{1} << 20;
    // Capture resumes this far above the floor, so that a disk hovering at
    // the floor does not switch it on and off with every second.
    static constexpr std::uint64_t kResumeMargin = std::uint64_t{16} << 20;

private:
    void Check(std::int64_t now, std::size_t bytes);

    const std::string what_;
    SpaceFloor floor_;
    FreeSpaceSource source_;
    std::function<std::int64_t()> clockMs_;
    std::function<void(const std::string&)> notice_;
    std::filesystem::path file_;
    // The writer's own (one thread at a time); relaxed atomics so that a
    // reader elsewhere (Paused, TakeLeftOut) never races.
    std::atomic<bool> paused_{false};
    std::atomic<std::int64_t> nextCheck_{0};
    std::atomic<std::uint64_t> bytesUntilCheck_{0};
    std::atomic<std::uint64_t> leftOut_{0};
};

}  // namespace mirant::codec
