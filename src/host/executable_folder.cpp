#include "host/executable_folder.h"

#include <system_error>
#include <utility>

#include "host/server_config.h"

namespace mirant::host {

std::filesystem::path ExecutableFolder() {
    // The link names the real file even when the program was started through
    // a symbolic link or a relative path.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

InstalledLayout BuildInstalledLayout() {
    return {MIRANT_INSTALLED_PROGRAM_DIR, MIRANT_INSTALLED_CONFIG_DIR, MIRANT_INSTALLED_DATA_DIR};
}

ProgramFolders ChooseProgramFolders(const std::filesystem::path& executableFolder,
                                    const std::optional<std::filesystem::path>& folder,
                                    const std::optional<std::filesystem::path>& iniFile,
                                    const InstalledLayout& installed) {
    ProgramFolders chosen;
    if (folder) {
        chosen.folder = *folder;
        chosen.iniFile = IniFileName(*folder);
    } else if (!installed.programFolder.empty() &&
               (executableFolder / "").lexically_normal() ==
                   (installed.programFolder / "").lexically_normal()) {
        chosen.folder = installed.dataFolder;
        chosen.iniFile = IniFileName(installed.configFolder);
    } else {
        chosen.folder = executableFolder;
        chosen.iniFile = IniFileName(executableFolder);
    }
    if (iniFile) chosen.iniFile = *iniFile;
    // Siblings start in their own folders: a relative name would mean
    // another place to them.
    for (std::filesystem::path* path : {&chosen.folder, &chosen.iniFile}) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(*path, error);
        if (!error) *path = std::move(absolute);
    }
    return chosen;
}

}  // namespace mirant::host
