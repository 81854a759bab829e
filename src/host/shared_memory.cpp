#include "host/shared_memory.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/posix_shm.h"
#include "sys/unique_fd.h"

namespace mirant::host {
namespace {

// One write per line, so that a line never interleaves with the console's.
void ReportError(const char* operation, int error) {
    std::fprintf(stderr, "[ERROR] %s = %d\n", operation, error);
}

std::string_view EffectiveName(std::string_view name) {
    const bool blank = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
    return blank ? kBlankBlockName : name;
}

// Opens the block, creating it when there is none. A block that another
// process creates between our two tries is opened on the next round.
int OpenOrCreate(const std::string& objectName) {
    for (int round = 0; round < 3; ++round) {
        int fd = shm::OpenExisting(objectName);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = shm::CreateExclusive(objectName, kTextBlockSize);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The block's bytes with one pread; a block that shrank since its size was
// checked fails with ENXIO.
bool ReadWhole(int fd, std::array<unsigned char, kTextBlockSize>& bytes) {
    ssize_t n;
    do {
        n = ::pread(fd, bytes.data(), bytes.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(bytes.size())) return true;
    if (n >= 0) errno = ENXIO;
    return false;
}

bool WriteWhole(int fd, const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::u16string TNamedShareMemory::Read(std::string_view name) {
    const std::string objectName = shm::ObjectName(EffectiveName(name));
    // Reading needs no write access, so a block a sibling keeps read-only
    // for others is still readable.
    const sys::UniqueFd block(shm::OpenExisting(objectName, /*writable=*/false));
    const int fd = block.get();
    if (fd < 0) {
        ReportError("OpenFileMapping", errno);
        return {};
    }
    // One copy first: a sibling may be writing while we look. The block is
    // read, never mapped, so one that shrinks meanwhile cannot fault us.
    std::u16string text;
    std::array<unsigned char, kTextBlockSize> bytes;
    if (!shm::HoldsAtLeast(fd, kTextBlockSize) || !ReadWhole(fd, bytes)) {
        ReportError("MapViewOfFile", errno);
    } else {
        for (std::size_t i = 0; i < kTextBlockUnits; ++i) {
            const auto unit = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            if (unit == 0) break;
            text.push_back(unit);
        }
    }
    return text;
}

bool TNamedShareMemory::Write(std::string_view name, std::u16string_view msg) {
    const std::string objectName = shm::ObjectName(EffectiveName(name));
    const sys::UniqueFd block(OpenOrCreate(objectName));
    const int fd = block.get();
    if (fd < 0) {
        ReportError("CreateFileMapping", errno);
        return false;
    }
    // The descriptor does not keep a POSIX object alive (only unlinking ends
    // it), so it is closed on every path: the block outlives it anyway.
    if (!shm::HoldsAtLeast(fd, kTextBlockSize)) {
        ReportError("MapViewOfFile", errno);
        return false;
    }
    const std::size_t units = std::min(msg.size(), kTextBlockUnits);
    std::array<unsigned char, kTextBlockSize> bytes;
    for (std::size_t i = 0; i < units; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(msg[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(msg[i] >> 8);
    }
    const bool written = WriteWhole(fd, bytes.data(), 2 * units);
    if (!written) ReportError("MapViewOfFile", errno);
    return written;
}

std::u16string SvcHandleText(std::uint32_t handle) {
    const std::string digits = std::to_string(handle);
    return {digits.begin(), digits.end()};
}

bool PublishSvcHandle(std::uint32_t handle, std::string_view name) {
    // The whole block, zeros after the digits: a longer handle left by an
    // earlier run must not show through behind a shorter one.
    std::u16string text = SvcHandleText(handle);
    text.resize(kTextBlockUnits, u'\0');
    return TNamedShareMemory::Write(name, text);
}

}  // namespace mirant::host
