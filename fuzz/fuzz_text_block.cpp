// The shared text blocks: a block of this process's own name holding the
// input (any length: shorter than a block, exactly one, or longer) is read
// through TNamedShareMemory::Read, then written over and read again.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "host/posix_shm.h"
#include "host/shared_memory.h"

namespace {

std::string BlockName() { return "mirant-fuzz-" + std::to_string(::getpid()); }

// The units of `bytes` (UTF-16LE) before the first zero unit, at most 128.
std::u16string Units(const std::uint8_t* bytes, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size && text.size() < mirant::host::kTextBlockUnits; i += 2) {
        const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

// The reader reports a block it cannot map on standard error, which for a
// short block is every other input. While it runs standard error goes
// nowhere; the sanitizers report to the real one all the time.
int gStderr = -1;
int gDevNull = -1;

class Quiet {
public:
    Quiet() { ::dup2(gDevNull, STDERR_FILENO); }
    ~Quiet() { ::dup2(gStderr, STDERR_FILENO); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    gDevNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (gStderr < 0 || gDevNull < 0) std::abort();
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(gStderr)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using mirant::host::TNamedShareMemory;
    static const std::string name = BlockName();
    static const std::string objectName = mirant::host::shm::ObjectName(name);

    ::shm_unlink(objectName.c_str());
    const int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::ftruncate(fd, static_cast<off_t>(size)) == 0);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        FUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);

    const bool whole = size >= mirant::host::kTextBlockSize;
    std::u16string read;
    {
        Quiet quiet;
        read = TNamedShareMemory::Read(name);
    }
    FUZZ_CHECK(read == (whole ? Units(data, size) : std::u16string()));

    // The input's own units written over the block come back in front.
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    bool written;
    {
        Quiet quiet;
        written = TNamedShareMemory::Write(name, text);
    }
    FUZZ_CHECK(written == whole);
    if (written && text.find(u'\0') == std::u16string::npos) {
        std::u16string back;
        {
            Quiet quiet;
            back = TNamedShareMemory::Read(name);
        }
        FUZZ_CHECK(back.starts_with(text.substr(0, mirant::host::kTextBlockUnits)));
    }

    ::shm_unlink(objectName.c_str());
    return 0;
}
