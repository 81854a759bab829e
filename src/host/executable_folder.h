// Where the program's own files live: beside the executable, wherever it was
// copied to and whatever the working directory is.
#pragma once

#include <filesystem>

namespace mirant::host {

// The folder that holds the running executable (from /proc/self/exe).
// Throws std::filesystem::filesystem_error when the link cannot be read.
std::filesystem::path ExecutableFolder();

}  // namespace mirant::host
