#include "host/calibration_import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mirant::host {
namespace {

namespace fs = std::filesystem;
using Values = std::vector<std::pair<std::string, std::string>>;

// Records every value handed over and counts the writes; refuses, by
// throwing, a write that holds the value named `failOn`.
class RecordingStore : public CalibrationStore {
public:
    explicit RecordingStore(std::string failOn = "") : failOn_(std::move(failOn)) {}
    void WriteCalibrationValues(const CalibrationValues& values) override {
        ++writes;
        for (const auto& [name, value] : values) {
            if (name == failOn_) throw std::runtime_error("store failed");
        }
        written.insert(written.end(), values.begin(), values.end());
    }
    Values written;
    int writes = 0;

private:
    std::string failOn_;
};

// Each test runs in a working directory of its own, since that is where the
// configuration file is looked for.
class CalibrationImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        folder_ = fs::temp_directory_path() /
                  ("mirant-import-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "work");
        fs::current_path(folder_ / "work");
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    static void WriteFile(const fs::path& file, const std::string& text) {
        if (file.has_parent_path()) fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    fs::path StorePath() const { return folder_ / "store" / "calibration.ini"; }

    fs::path previous_;
    fs::path folder_;
};

TEST_F(CalibrationImportTest, NoConfigurationFileMeansOneAttemptAndNoStore) {
    CalibrationFile store(StorePath());
    EXPECT_EQ(ImportOptrekConfigAtStart(store), 1);
    EXPECT_FALSE(fs::exists(StorePath().parent_path()));
}

TEST_F(CalibrationImportTest, OnlyTheFileInTheWorkingDirectoryIsReadWhenBothExist) {
    WriteFile("Optrek.cfg", "<OPTREK><TRAN>1</TRAN></OPTREK>");
    WriteFile("Optrek/Optrek.cfg", "<OPTREK><HGHT>2</HGHT></OPTREK>");
    CalibrationFile store(StorePath());
    EXPECT_EQ(ImportOptrekConfigAtStart(store), 1);
    EXPECT_EQ(store.ReadCalibrationValues(), (Values{{"TRAN", "1"}}));
}

TEST_F(CalibrationImportTest, FileInTheOptrekFolderIsTheFallback) {
    fs::create_directories("Optrek.cfg");  // a folder is no configuration file
    WriteFile("Optrek/Optrek.cfg", "<OPTREK><HGHT>2</HGHT></OPTREK>");
    CalibrationFile store(StorePath());
    EXPECT_EQ(ImportOptrekConfigAtStart(store), 1);
    EXPECT_EQ(store.ReadCalibrationValues(), (Values{{"HGHT", "2"}}));
}

TEST_F(CalibrationImportTest, SelectsDirectChildElementsByTheirFiveNames) {
    struct Case {
        const char* what;
        const char* xml;
        Values written;
    };
    const Case cases[] = {
        {"names kept as written",
         "<OPTREK><tran>1</tran><Hght>2</Hght></OPTREK>",
         {{"tran", "1"}, {"Hght", "2"}}},
        {"all five",
         "<OPTREK><TRAN>1</TRAN><HGHT>2</HGHT><ROTX>3</ROTX><ROTY>4</ROTY>"
         "<ROTZ>5</ROTZ></OPTREK>",
         {{"TRAN", "1"}, {"HGHT", "2"}, {"ROTX", "3"}, {"ROTY", "4"}, {"ROTZ", "5"}}},
        {"others ignored",
         "<OPTREK>TRAN<TRANX>9</TRANX><GROUP><TRAN>8</TRAN></GROUP><!--TRAN-->"
         "<?TRAN 7?><ROTY a='1'>3</ROTY></OPTREK>",
         {{"ROTY", "3"}}},
        {"both of two in document order",
         "<OPTREK><TRAN>1</TRAN><ROTZ>2</ROTZ><TRAN>3</TRAN></OPTREK>",
         {{"TRAN", "1"}, {"ROTZ", "2"}, {"TRAN", "3"}}},
        {"text of nested markup concatenated",
         "<?xml version='1.0'?>\n<OPTREK>\n  <ROTX>1<b>2</b><i>3<u>.4</u></i></ROTX>\n</OPTREK>\n",
         {{"ROTX", "123.4"}}},
        {"text as the reader gives it",
         "<OPTREK><HGHT> 1.5 &amp; 2 </HGHT><ROTZ/></OPTREK>",
         {{"HGHT", " 1.5 & 2 "}, {"ROTZ", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("Optrek.cfg", c.xml);
        RecordingStore store;
        EXPECT_TRUE(ImportOptrekConfig(store));
        EXPECT_EQ(store.written, c.written);
    }
}

TEST_F(CalibrationImportTest, FileWithoutValuesFailsAllThreeAttempts) {
    const char* documents[] = {
        "<optrek><TRAN>1</TRAN></optrek>",    // the document element's name is exact
        "<CONFIG><TRAN>1</TRAN></CONFIG>",    //
        "<OPTREK><TRAN>1</TRAN></OPTREK",     // not well-formed
        "<OPTREK><TRANX>1</TRANX></OPTREK>",  // no matching child
        "",                                   // empty
    };
    for (const char* xml : documents) {
        SCOPED_TRACE(xml);
        WriteFile("Optrek.cfg", xml);
        CalibrationFile store(StorePath());
        EXPECT_EQ(ImportOptrekConfigAtStart(store), 3);
        EXPECT_FALSE(fs::exists(StorePath()));
    }
}

// Deep nesting costs the DOM reader time far out of proportion to the size
// (seconds for a few hundred KB), so such a file is not handed to it: it
// counts as one that does not parse, whatever values it holds. A flat file
// with the same values is read.
TEST_F(CalibrationImportTest, DeeplyNestedFileIsNotRead) {
    const auto nested = [](int depth) {
        std::string xml = "<OPTREK><TRAN>1</TRAN>";
        for (int i = 0; i < depth; ++i) xml += "<a>";
        for (int i = 0; i < depth; ++i) xml += "</a>";
        return xml + "</OPTREK>";
    };
    WriteFile("Optrek.cfg", nested(1000));
    RecordingStore deep;
    EXPECT_FALSE(ImportOptrekConfig(deep));
    EXPECT_TRUE(deep.written.empty());

    WriteFile("Optrek.cfg", nested(10));
    RecordingStore shallow;
    EXPECT_TRUE(ImportOptrekConfig(shallow));
    EXPECT_EQ(shallow.written, (Values{{"TRAN", "1"}}));
}

TEST_F(CalibrationImportTest, LaterTranWinsInTheStore) {
    WriteFile("Optrek.cfg", "<OPTREK><TRAN>1</TRAN><ROTZ>2</ROTZ><TRAN>3</TRAN></OPTREK>");
    CalibrationFile store(StorePath());
    EXPECT_EQ(ImportOptrekConfigAtStart(store), 1);
    EXPECT_EQ(store.ReadCalibrationValues(), (Values{{"TRAN", "3"}, {"ROTZ", "2"}}));
}

TEST_F(CalibrationImportTest, StoreThatCannotBeOpenedStillCountsTheValues) {
    WriteFile("Optrek.cfg", "<OPTREK><TRAN>1</TRAN></OPTREK>");
    WriteFile(folder_ / "plain-file", "x");
    CalibrationFile store(folder_ / "plain-file" / "calibration.ini");
    EXPECT_EQ(ImportOptrekConfigAtStart(store), 1);
}

TEST_F(CalibrationImportTest, FailingStoreFailsTheAttempt) {
    WriteFile("Optrek.cfg", "<OPTREK><TRAN>1</TRAN><HGHT>2</HGHT><ROTX>3</ROTX></OPTREK>");

    // The values are one write: when it fails nothing was stored, so the
    // attempt fails and is tried again, three times in all.
    RecordingStore failing("HGHT");
    EXPECT_EQ(ImportOptrekConfigAtStart(failing), kImportAttempts);
    EXPECT_TRUE(failing.written.empty());
    EXPECT_EQ(failing.writes, kImportAttempts);
}

// However many elements the file holds, the store is written once: each
// write is synced to disk, so one per element held the start back for
// seconds.
TEST_F(CalibrationImportTest, AllValuesGoToTheStoreInOneWrite) {
    std::string xml = "<OPTREK>";
    for (int i = 0; i < 5000; ++i) {
        xml += "<ROTX>" + std::to_string(i) + "</ROTX><Hght>h" + std::to_string(i) + "</Hght>";
    }
    WriteFile("Optrek.cfg", xml + "<TRAN>t</TRAN></OPTREK>");

    RecordingStore recording;
    EXPECT_TRUE(ImportOptrekConfig(recording));
    EXPECT_EQ(recording.writes, 1);
    ASSERT_EQ(recording.written.size(), 10001u);
    EXPECT_EQ(recording.written[1], (std::pair<std::string, std::string>{"Hght", "h0"}));

    CalibrationFile store(StorePath());
    EXPECT_EQ(ImportOptrekConfigAtStart(store), 1);
    EXPECT_EQ(store.ReadCalibrationValues(),
              (Values{{"ROTX", "4999"}, {"Hght", "h4999"}, {"TRAN", "t"}}));
}

// A FIFO in place of Optrek's file or of the store is no file to read: the
// start goes on instead of waiting for a writer that never comes.
TEST_F(CalibrationImportTest, FifosInPlaceOfTheFilesDoNotHoldUpTheStart) {
    // Runs the import with a bound; a reader stuck on `fifo` is let go with
    // an empty write side before the failure is reported.
    auto importWithin = [](CalibrationFile& store, const fs::path& fifo) {
        auto run = std::async(std::launch::async, [&] { return ImportOptrekConfigAtStart(store); });
        const bool finished = run.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        for (int i = 0; !finished && i < 10 &&
                        run.wait_for(std::chrono::seconds(1)) != std::future_status::ready;
             ++i) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        run.wait();
        return finished;
    };

    ASSERT_EQ(::mkfifo("Optrek.cfg", 0600), 0);
    CalibrationFile store(StorePath());
    EXPECT_TRUE(importWithin(store, "Optrek.cfg")) << "waited on a FIFO named Optrek.cfg";
    EXPECT_EQ(store.ReadCalibrationValues(), Values{});

    fs::remove("Optrek.cfg");
    WriteFile("Optrek.cfg", "<OPTREK><TRAN>1</TRAN></OPTREK>");
    fs::create_directories(StorePath().parent_path());
    ASSERT_EQ(::mkfifo(StorePath().c_str(), 0600), 0);
    EXPECT_TRUE(importWithin(store, StorePath())) << "waited on a FIFO in place of the store";
    EXPECT_EQ(fs::status(StorePath()).type(), fs::file_type::fifo) << "the FIFO is left alone";
}

// Values the reader could not read are not written over good ones: an
// entity that does not resolve leaves the stored value as it was, and a
// file too large to be a configuration is not read at all.
TEST_F(CalibrationImportTest, ValuesThatCannotBeReadLeaveTheStoredOnesAlone) {
    CalibrationFile store(StorePath());
    store.WriteCalibrationValue("TRAN", "0.25");
    store.WriteCalibrationValue("HGHT", "1.5");

    WriteFile("Optrek.cfg",
              "<?xml version='1.0'?>\n"
              "<!DOCTYPE OPTREK [<!ENTITY far SYSTEM 'nowhere.xml'><!ENTITY near 'x'>]>\n"
              "<OPTREK><TRAN>&far;</TRAN><HGHT>&far;2</HGHT><ROTX>&near;3</ROTX>"
              "</OPTREK>");
    ImportOptrekConfigAtStart(store);
    EXPECT_EQ(store.ReadCalibrationValues(),
              (Values{{"TRAN", "0.25"}, {"HGHT", "1.5"}, {"ROTX", "x3"}}));

    // A huge value is never read into memory whole.
    WriteFile("Optrek.cfg", "<OPTREK><ROTY>" + std::string(5 << 20, '7') + "</ROTY></OPTREK>");
    EXPECT_EQ(ImportOptrekConfigAtStart(store), kImportAttempts);
    EXPECT_EQ(store.ReadCalibrationValues(),
              (Values{{"TRAN", "0.25"}, {"HGHT", "1.5"}, {"ROTX", "x3"}}));
}

}  // namespace
}  // namespace mirant::host
