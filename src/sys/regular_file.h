// Whether a name is a regular file.
#pragma once

#include <filesystem>
#include <system_error>

namespace mirant::sys {

// True when `path` names a regular file, following links. A folder, a FIFO,
// a device or a name that cannot be looked up is none.
inline bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace mirant::sys
