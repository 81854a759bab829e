#include "host/counter_block.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "host/posix_shm.h"

namespace mirant::host {
namespace {

[[noreturn]] void ThrowSystemError(int error, std::string_view name) {
    throw std::system_error(error, std::generic_category(), std::string(name));
}

// Throws when the object is no shared-memory block (a FIFO or a device
// node made under its name), which a read could block on. Who owns the
// block and who may write it does not matter: the relay only reads a number
// from it, with pread, so nothing done to it can fault the relay.
void RefuseWhatIsNoBlock(int fd, std::string_view name) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) ThrowSystemError(errno, name);
    if (!S_ISREG(status.st_mode)) {
        throw std::runtime_error("Shared memory /" + std::string(name) +
                                 " is not a shared memory block: not used");
    }
}

std::int32_t LittleEndian(const unsigned char (&bytes)[4]) {
    const std::uint32_t value =
        static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    return static_cast<std::int32_t>(value);
}

}  // namespace

CounterBlock::CounterBlock(std::string_view name) {
    const std::string objectName = shm::ObjectName(name);
    // Creating exclusively first is what tells a new block from one a
    // sibling already keeps. A block removed between our two tries is
    // created on the next round.
    // The descriptors close by themselves when the constructor throws.
    for (int round = 0; round < 3 && fd_.get() < 0; ++round) {
        fd_ = sys::UniqueFd(shm::CreateExclusive(objectName, kCounterBlockSize));
        if (fd_.get() < 0 && errno == EEXIST) {
            fd_ = sys::UniqueFd(shm::OpenExisting(objectName));
            // Another user's block we may only read is still worth reading.
            if (fd_.get() < 0 && errno == EACCES) {
                fd_ = sys::UniqueFd(shm::OpenExisting(objectName, /*writable=*/false));
            }
        }
        if (fd_.get() < 0 && errno != ENOENT) break;
    }
    if (fd_.get() < 0) ThrowSystemError(errno, name);
    RefuseWhatIsNoBlock(fd_.get(), name);

    // A new block is zero already. An empty one (left by a crash, or not yet
    // sized by the sibling making it) is sized here, zeroed; a block of some
    // other size is a sibling's, and not ours to change.
    if (!shm::HoldsAtLeast(fd_.get(), kCounterBlockSize) &&
        (!shm::IsEmpty(fd_.get()) ||
         ::ftruncate(fd_.get(), static_cast<off_t>(kCounterBlockSize)) != 0)) {
        ThrowSystemError(errno, name);
    }
    view_ = sys::UniqueFd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (view_.get() < 0) ThrowSystemError(errno, name);
}

std::optional<std::int32_t> SettledValue(const std::function<std::optional<std::int32_t>()>& read,
                                         int maxReads) {
    std::optional<std::int32_t> last = read();
    for (int reads = 1; last && reads < maxReads; ++reads) {
        const std::optional<std::int32_t> next = read();
        if (next == last) return next;
        last = next;
    }
    return std::nullopt;
}

std::optional<std::int32_t> CounterBlock::ReadFirstCounter() const {
    const auto readOnce = [this]() -> std::optional<std::int32_t> {
        unsigned char bytes[4];
        ssize_t n;
        do {
            n = ::pread(view_.get(), bytes, sizeof bytes, 0);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof bytes)) return std::nullopt;
        return LittleEndian(bytes);
    };
    // The kernel may copy the four bytes one at a time, so a read that meets
    // the sibling's update can mix the old and new value (255 -> 256 read as
    // 511 or 0). Two reads that agree saw no update in between.
    const std::optional<std::int32_t> value = SettledValue(readOnce, kMaxCounterReads);
    if (value) lastSettled_ = value;
    // A counter that kept changing for every read shows its last settled
    // value; one that shrank away shows none.
    return value ? value : (readOnce() ? lastSettled_ : std::nullopt);
}

void CounterBlock::CloseHandle() { fd_.Close(); }

}  // namespace mirant::host
