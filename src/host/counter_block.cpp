#include "host/counter_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <string>
#include <system_error>

#include "host/posix_shm.h"

namespace mirant::host {
namespace {

static_assert(std::atomic_ref<std::int32_t>::is_always_lock_free,
              "the counter is shared with another process and must be read without a lock");

[[noreturn]] void ThrowSystemError(int error, std::string_view name) {
    throw std::system_error(error, std::generic_category(), std::string(name));
}

std::int32_t FromLittleEndian(std::int32_t value) {
    if constexpr (std::endian::native == std::endian::big) {
        return static_cast<std::int32_t>(__builtin_bswap32(static_cast<std::uint32_t>(value)));
    }
    return value;
}

}  // namespace

CounterBlock::CounterBlock(std::string_view name) {
    const std::string objectName = shm::ObjectName(name);
    // Creating exclusively first is what tells a new block from one a
    // sibling already keeps. A block removed between our two tries is
    // created on the next round.
    bool created = false;
    for (int round = 0; round < 3 && fd_ < 0; ++round) {
        fd_ = shm::CreateExclusive(objectName, kCounterBlockSize);
        created = fd_ >= 0;
        if (fd_ < 0 && errno == EEXIST) fd_ = shm::OpenExisting(objectName);
        if (fd_ < 0 && errno != ENOENT) break;
    }
    if (fd_ < 0) ThrowSystemError(errno, name);

    void* view = MAP_FAILED;
    if (shm::HoldsAtLeast(fd_, kCounterBlockSize)) {
        view = ::mmap(nullptr, kCounterBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    }
    if (view == MAP_FAILED) {
        const int error = errno;
        ::close(fd_);
        ThrowSystemError(error, name);
    }
    view_ = view;
    if (created) {
        std::atomic_ref<std::int32_t>(*static_cast<std::int32_t*>(view_))
            .store(0, std::memory_order_relaxed);
    }
}

CounterBlock::~CounterBlock() {
    CloseHandle();
    ::munmap(view_, kCounterBlockSize);
}

std::int32_t CounterBlock::ReadFirstCounter() const {
    const std::int32_t raw = std::atomic_ref<std::int32_t>(*static_cast<std::int32_t*>(view_))
                                 .load(std::memory_order_relaxed);
    return FromLittleEndian(raw);
}

void CounterBlock::CloseHandle() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace mirant::host
