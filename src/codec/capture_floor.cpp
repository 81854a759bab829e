/*
 * Decides, for one capture file, whether a write may go ahead while the file's disk keeps free
 * space above a floor. Admit counts down a byte budget and calls Check when the budget runs short
 * or the interval has passed. Check asks the free-space source, then sets the paused flag and a
 * fresh budget, and reports pause and resume through the notice callback. ParseSpaceFloor and
 * DescribeSpaceFloor turn a floor to and from text.
 */
#include "codec/capture_floor.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "sys/monotonic_clock.h"

namespace mirant::codec {
namespace {

// "1.5 GiB", "300 MiB": the amounts of the pause and resume lines.
std::string Amount(std::uint64_t bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Divides down to at most TiB; e.g. 1610612736 bytes takes three divisions to 1.5 and prints
    // as "1.5 GiB".
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

}  // namespace

bool StatFreeSpace(const std::filesystem::path& file, FreeSpace& space) {
    struct statvfs status {};
    if (::statvfs(file.c_str(), &status) != 0) {
        // A missing file is measured through its folder, or through the working folder for a bare
        // name; any other error is a failure.
        if (errno != ENOENT) return false;
        const std::filesystem::path folder =
            file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
        if (::statvfs(folder.c_str(), &status) != 0) return false;
    }
    space.available = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
    space.size = static_cast<std::uint64_t>(status.f_blocks) * status.f_frsize;
    return true;
}

std::uint64_t SpaceFloor::For(std::uint64_t size) const {
    // Splits the size so that size * percent cannot overflow: e.g. 1050 bytes at 5 % gives 10*5 +
    // 50*5/100 = 50 + 2 = 52.
    const std::uint64_t share = size / 100 * percent + size % 100 * percent / 100;
    // A zero field means unset, so only the other field applies; with both set, the smaller wins.
    if (bytes == 0) return share;
    if (percent == 0) return bytes;
    return std::min(bytes, share);
}

std::optional<SpaceFloor> ParseSpaceFloor(std::string_view text) {
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    const std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
    SpaceFloor floor{0, 0};
    if (unit == "%") {
        // "0%" and anything above 99 are refused; a floor of no space is written "0", which leaves
        // both fields 0.
        if (number < 1 || number > 99) return std::nullopt;
        floor.percent = static_cast<unsigned>(number);
        return floor;
    }
    int shift = 0;
    if (unit.empty()) {
        shift = 0;
    } else if (unit.size() == 1 &&
               std::string_view("KkMmGgTt").find(unit[0]) != std::string_view::npos) {
        // Clearing bit 0x20 upper-cases the letter, so K gives a shift of 10, M 20, G 30 and T 40.
        shift = 10 * (1 + static_cast<int>(
                              std::string_view("KMGT").find(static_cast<char>(unit[0] & ~0x20))));
    } else {
        return std::nullopt;
    }
    // Keeps number << shift within 64 bits; e.g. for G the limit is 2^33, so "8589934592G" is the
    // largest accepted.
    if (number > (std::uint64_t{1} << (63 - shift))) return std::nullopt;
    floor.bytes = number << shift;
    return floor;
}

std::string DescribeSpaceFloor(const SpaceFloor& floor) {
    if (floor.Off()) return "none";
    if (floor.percent == 0) return Amount(floor.bytes);
    const std::string share = std::to_string(floor.percent) + " %";
    if (floor.bytes == 0) return share;
    return Amount(floor.bytes) + " or " + share + ", the smaller";
}

void CaptureFloor::Configure(SpaceFloor floor, FreeSpaceSource source,
                             std::function<std::int64_t()> clockMs,
                             std::function<void(const std::string&)> notice) {
    floor_ = floor;
    // Empty functions fall back to StatFreeSpace and the monotonic clock; notice may stay empty,
    // and then pause and resume are silent.
    source_ = source ? std::move(source) : FreeSpaceSource(StatFreeSpace);
    clockMs_ = clockMs ? std::move(clockMs) : std::function<std::int64_t()>(sys::MonotonicMs);
    notice_ = std::move(notice);
}

void CaptureFloor::SetFile(std::filesystem::path file) {
    file_ = std::move(file);
    bytesUntilCheck_.store(0, std::memory_order_relaxed);  // look again first
}

bool CaptureFloor::Admit(std::size_t bytes) {
    if (file_.empty() || floor_.Off() || !source_) return true;
    const std::int64_t now = clockMs_();
    // While paused only the clock brings the next look: nothing is written.
    const bool byBytes = !paused_.load(std::memory_order_relaxed) &&
                         bytesUntilCheck_.load(std::memory_order_relaxed) < bytes;
    if (byBytes || now >= nextCheck_.load(std::memory_order_relaxed)) Check(now, bytes);
    if (paused_.load(std::memory_order_relaxed)) {
        leftOut_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    const std::uint64_t left = bytesUntilCheck_.load(std::memory_order_relaxed);
    // The budget drops by each write and stops at zero, so a later write larger than what is left
    // triggers a Check.
    bytesUntilCheck_.store(left > bytes ? left - bytes : 0, std::memory_order_relaxed);
    return true;
}

void CaptureFloor::Check(std::int64_t now, std::size_t bytes) {
    nextCheck_.store(now + kCheckEveryMs, std::memory_order_relaxed);
    FreeSpace space;
    if (!source_(file_, space)) {
        // A disk that cannot be asked holds nothing back; the write itself
        // will tell what is wrong.
        bytesUntilCheck_.store(kMostBytesBetweenChecks, std::memory_order_relaxed);
        return;
    }
    const std::uint64_t floor = floor_.For(space.size);
    const bool paused = paused_.load(std::memory_order_relaxed);
    // Resuming needs the margin above the floor, while running needs room for this write too; e.g.
    // a 1 GiB floor resumes only at 1 GiB + 16 MiB free.
    const std::uint64_t needed = paused ? floor + kResumeMargin : floor + bytes;
    if (space.available < needed) {
        bytesUntilCheck_.store(0, std::memory_order_relaxed);
        if (!paused) {
            paused_.store(true, std::memory_order_relaxed);
            if (notice_) {
                notice_("Capture to " + what_ + " paused: " + Amount(space.available) +
                        " free on its disk, below the floor of " + Amount(floor));
            }
        }
        return;
    }
    // Half the room before the next look, within bounds; never more than the
    // room itself, so this writer alone cannot pass the floor.
    const std::uint64_t room = space.available - floor - bytes;
    // E.g. 10 MiB of room gives a 5 MiB budget and 1 GiB gives the 64 MiB ceiling; 100 KiB gives
    // at most room + bytes rather than 1 MiB, so the floor is not passed.
    bytesUntilCheck_.store(
        std::min(std::clamp(room / 2, kLeastBytesBetweenChecks, kMostBytesBetweenChecks),
                 room + bytes),
        std::memory_order_relaxed);
    if (paused) {
        paused_.store(false, std::memory_order_relaxed);
        if (notice_) {
            notice_("Capture to " + what_ + " resumed: " + Amount(space.available) +
                    " free on its disk");
        }
    }
}

}  // namespace mirant::codec
