/*
 * Checks how ChooseProgramFolders picks the working folder and the ini file from the executable's
 * folder, the optional --folder and --config values, and an InstalledLayout. A copy outside the
 * installed program folder keeps both beside itself. Only an exact match of that folder, with a
 * trailing slash allowed, switches to the layout's data folder and config folder. --folder
 * replaces both choices and puts VortanSvr.ini inside it, while --config replaces only the ini
 * file. Relative names are resolved against the current directory.
 */
#include "host/executable_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mirant::host {
namespace {

// Read from the cases: an executable in /usr/bin counts as installed, takes its ini from
// /etc/mirant and works in /var/lib/mirant.
const InstalledLayout kInstalled{"/usr/bin", "/etc/mirant", "/var/lib/mirant"};

TEST(ProgramFoldersTest, BesideTheProgramUnlessInstalledOrNamed) {
    // An empty folder or iniFile means that option was not given on the command line.
    struct Case {
        const char* name;
        const char* executableFolder;
        std::optional<std::filesystem::path> folder;
        std::optional<std::filesystem::path> iniFile;
        const char* expectedFolder;
        const char* expectedIni;
    };
    const Case cases[] = {
        {"a copy in a folder",
         "/home/op/relay",
         {},
         {},
         "/home/op/relay",
         "/home/op/relay/VortanSvr.ini"},
        {"the installed program",
         "/usr/bin",
         {},
         {},
         "/var/lib/mirant",
         "/etc/mirant/VortanSvr.ini"},
        {"installed, named with a trailing slash",
         "/usr/bin/",
         {},
         {},
         "/var/lib/mirant",
         "/etc/mirant/VortanSvr.ini"},
        {"a copy in /usr/local/bin is no installed program",
         "/usr/local/bin",
         {},
         {},
         "/usr/local/bin",
         "/usr/local/bin/VortanSvr.ini"},
        {"--folder for a copy",
         "/home/op/relay",
         "/srv/site",
         {},
         "/srv/site",
         "/srv/site/VortanSvr.ini"},
        {"--folder for the installed program",
         "/usr/bin",
         "/srv/site",
         {},
         "/srv/site",
         "/srv/site/VortanSvr.ini"},
        {"--config alone", "/usr/bin", {}, "/etc/site.ini", "/var/lib/mirant", "/etc/site.ini"},
        {"--folder and --config", "/opt/x", "/var/lib/mirant", "/etc/mirant/VortanSvr.ini",
         "/var/lib/mirant", "/etc/mirant/VortanSvr.ini"},
    };
    for (const Case& c : cases) {
        // Names the failing case in the test output, since every case shares the same two
        // expectations.
        SCOPED_TRACE(c.name);
        const ProgramFolders chosen =
            ChooseProgramFolders(c.executableFolder, c.folder, c.iniFile, kInstalled);
        EXPECT_EQ(chosen.folder, std::filesystem::path(c.expectedFolder));
        EXPECT_EQ(chosen.iniFile, std::filesystem::path(c.expectedIni));
    }
}

// The names are resolved against the current directory, not the executable's folder, so "site"
// becomes here/site and not /home/op/relay/site.
TEST(ProgramFoldersTest, RelativeNamesAreMadeAbsolute) {
    const std::filesystem::path here = std::filesystem::current_path();
    const ProgramFolders chosen =
        ChooseProgramFolders("/home/op/relay", "site", "conf/site.ini", kInstalled);
    EXPECT_EQ(chosen.folder, here / "site");
    EXPECT_EQ(chosen.iniFile, here / "conf/site.ini");
}

TEST(ProgramFoldersTest, ABuildWithoutAnInstalledPlaceKeepsItsFilesBesideItself) {
    // With an empty layout even /usr/bin matches nothing installed, so the files stay beside the
    // executable.
    const ProgramFolders chosen = ChooseProgramFolders("/usr/bin", {}, {}, InstalledLayout{});
    EXPECT_EQ(chosen.folder, std::filesystem::path("/usr/bin"));
    EXPECT_EQ(chosen.iniFile, std::filesystem::path("/usr/bin/VortanSvr.ini"));
}

}  // namespace
}  // namespace mirant::host
