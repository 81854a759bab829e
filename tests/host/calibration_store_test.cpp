#include "host/calibration_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../fakes/temp_folder.h"

namespace mirant::host {
namespace {

namespace fs = std::filesystem;
using Values = std::vector<std::pair<std::string, std::string>>;

class CalibrationStoreTest : public ::testing::Test {
protected:
    static std::string ReadAll(const fs::path& file) { return mirant::testing::ReadFile(file); }

    mirant::testing::TempFolder temp_{"store"};
    fs::path folder_ = temp_.path();
};

TEST_F(CalibrationStoreTest, PathComesFromTheEnvironmentWhenSet) {
    ::unsetenv(kCalibrationStoreVariable);
    EXPECT_EQ(CalibrationStorePath(), fs::path("/var/lib/zephane/calibration.ini"));
    ::setenv(kCalibrationStoreVariable, "", 1);
    EXPECT_EQ(CalibrationStorePath(), fs::path("/var/lib/zephane/calibration.ini"));
    ::setenv(kCalibrationStoreVariable, "/tmp/elsewhere.ini", 1);
    EXPECT_EQ(CalibrationFile().File(), fs::path("/tmp/elsewhere.ini"));
    ::unsetenv(kCalibrationStoreVariable);
}

TEST_F(CalibrationStoreTest, CreatesFolderAndFileReadableByAll) {
    CalibrationFile store(folder_ / "zephane" / "calibration.ini");
    store.WriteCalibrationValue("TRAN", "0.25");
    store.WriteCalibrationValue("ROTX", "-1.5");
    EXPECT_EQ(ReadAll(store.File()),
              "# Zephane calibration values, written by Mirant from Optrek.cfg.\n"
              "\n"
              "[Zephane]\n"
              "TRAN=0.25\n"
              "ROTX=-1.5\n");
    struct stat status {};
    ASSERT_EQ(::stat(store.File().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644);
    // Nothing but the store is left in the folder.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(store.File().parent_path()), fs::directory_iterator()),
        1);
}

TEST_F(CalibrationStoreTest, ReplacesANameWhateverItsCaseAndKeepsTheOthers) {
    CalibrationFile store(folder_ / "calibration.ini");
    store.WriteCalibrationValue("TRAN", "1");
    store.WriteCalibrationValue("HGHT", "2");
    store.WriteCalibrationValue("tran", "3");
    EXPECT_EQ(store.ReadCalibrationValues(), (Values{{"tran", "3"}, {"HGHT", "2"}}));
}

TEST_F(CalibrationStoreTest, EveryTextSurvivesTheRoundTrip) {
    const Values values = {
        {"ROTX", "  spaced  "},       {"ROTY", "line one\nline two\r\n"},
        {"ROTZ", "C:\\path\\n"},      {"a=b", "x=y"},
        {";lead", "[not a section]"}, {"#hash", ""},
        {"[bracket", "\\"},           {"", "empty name"},
        {"UTF8", "값 1.5"},
    };
    CalibrationFile store(folder_ / "calibration.ini");
    for (const auto& [name, value] : values) store.WriteCalibrationValue(name, value);
    EXPECT_EQ(store.ReadCalibrationValues(), values);
    for (const char c : ReadAll(store.File())) EXPECT_NE(c, '\r');
}

TEST_F(CalibrationStoreTest, ReadsOnlyItsOwnSection) {
    const fs::path file = folder_ / "calibration.ini";
    std::ofstream(file)
        << "TOP=1\r\n[Other]\r\nTRAN=2\r\n[zephane]\r\n; note\r\nTRAN=3\r\nnoequals\r\n";
    EXPECT_EQ(CalibrationFile(file).ReadCalibrationValues(), (Values{{"TRAN", "3"}}));
}

TEST_F(CalibrationStoreTest, FileOfTheEarlierLayoutKeepsItsValues) {
    const fs::path file = folder_ / "calibration.ini";
    std::ofstream(file) << "; Zephane calibration values, written by Mirant from Optrek.cfg.\n"
                           "[Zephane]\n"
                           "TRAN=0.25\n"
                           "ROTX=C:\\\\path\\nnext\\r\n";
    CalibrationFile store(file);
    EXPECT_EQ(store.ReadCalibrationValues(),
              (Values{{"TRAN", "0.25"}, {"ROTX", "C:\\path\nnext\r"}}));
    store.WriteCalibrationValue("HGHT", "2");
    EXPECT_EQ(store.ReadCalibrationValues(),
              (Values{{"TRAN", "0.25"}, {"ROTX", "C:\\path\nnext\r"}, {"HGHT", "2"}}));
}

TEST_F(CalibrationStoreTest, FileThatIsNoKeyFileIsLeftAlone) {
    const fs::path file = folder_ / "calibration.ini";
    using namespace std::string_literals;
    for (const std::string& text : {"[Zephane\nTRAN=1\n"s, "[Zephane]\nTRAN=1\0x\n"s}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        CalibrationFile store(file);
        EXPECT_TRUE(store.ReadCalibrationValues().empty());
        EXPECT_NO_THROW(store.WriteCalibrationValue("TRAN", "2"));
        EXPECT_EQ(ReadAll(file), text);
    }
}

TEST_F(CalibrationStoreTest, StoreThatCannotBeOpenedIsSkipped) {
    const fs::path notAFolder = folder_ / "plain-file";
    std::ofstream(notAFolder) << "x";
    CalibrationFile store(notAFolder / "calibration.ini");
    EXPECT_NO_THROW(store.WriteCalibrationValue("TRAN", "1"));
    EXPECT_EQ(ReadAll(notAFolder), "x");

    // A folder in the file's place cannot be read as a store either.
    fs::create_directories(folder_ / "dir.ini");
    EXPECT_NO_THROW(CalibrationFile(folder_ / "dir.ini").WriteCalibrationValue("TRAN", "1"));
    EXPECT_TRUE(fs::is_empty(folder_ / "dir.ini"));
}

}  // namespace
}  // namespace mirant::host
