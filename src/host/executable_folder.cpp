#include "host/executable_folder.h"

namespace mirant::host {

std::filesystem::path ExecutableFolder() {
    // The link names the real file even when the program was started through
    // a symbolic link or a relative path.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

}  // namespace mirant::host
