// Regular files: whether a name is one, and reading one whole without
// waiting on whatever else may stand under its name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace mirant::sys {

// True when `path` names a regular file, following links. A folder, a FIFO,
// a device or a name that cannot be looked up is none.
inline bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

struct RegularFileRead {
    enum class Outcome {
        Read,        // `bytes` holds the whole file
        Missing,     // nothing has the name
        Directory,   // a folder has the name
        NotRegular,  // a FIFO, a device, a socket...
        TooLarge,    // more than the bytes asked for at most
        Failed,      // the system refused: see `error`
    };
    Outcome outcome = Outcome::Failed;
    std::string bytes;
    int error = 0;  // the errno, when Failed
};

// Reads `file` whole when it is a regular file of at most `maxBytes`.
// Opening does not wait (a FIFO has no writer to wait for), and what is not
// a regular file is refused before the first read.
RegularFileRead ReadRegularFile(const std::filesystem::path& file, std::size_t maxBytes);

}  // namespace mirant::sys
