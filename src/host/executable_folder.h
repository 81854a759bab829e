// Where the program's own files live. A copy run from a folder keeps them
// beside itself, wherever it was copied to and whatever the working directory
// is. The installed copy (the package's /usr/bin/mirant) cannot write there:
// it keeps VortanSvr.ini in the configuration folder (/etc/mirant) and its
// captures and siblings in the data folder (/var/lib/mirant). --folder and
// --config name them explicitly.
#pragma once

#include <filesystem>
#include <optional>

namespace mirant::host {

// The folder that holds the running executable (from /proc/self/exe).
// Throws std::filesystem::filesystem_error when the link cannot be read.
std::filesystem::path ExecutableFolder();

// Where an installed copy runs from and keeps its files.
struct InstalledLayout {
    std::filesystem::path programFolder;  // /usr/bin
    std::filesystem::path configFolder;   // /etc/mirant
    std::filesystem::path dataFolder;     // /var/lib/mirant
};

// The layout this build installs into (from the install prefix it was
// configured with).
InstalledLayout BuildInstalledLayout();

struct ProgramFolders {
    // Log.dat, log.txt, optrek.exe and telvo.exe.
    std::filesystem::path folder;
    // VortanSvr.ini.
    std::filesystem::path iniFile;
};

// The folders the program uses. `folder` (--folder DIR) names the folder for
// every file; `iniFile` (--config FILE) names VortanSvr.ini alone. What
// neither names follows the executable: the installed layout's folders when
// it runs from the installed program folder, else its own folder. Relative
// names are taken from the working directory and made absolute.
ProgramFolders ChooseProgramFolders(const std::filesystem::path& executableFolder,
                                    const std::optional<std::filesystem::path>& folder,
                                    const std::optional<std::filesystem::path>& iniFile,
                                    const InstalledLayout& installed);

}  // namespace mirant::host
