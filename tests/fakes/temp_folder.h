// A fresh folder for one test, removed with everything in it afterwards, and
// whole-file helpers.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace mirant::testing {

// The folder name holds the process ID and the test name, so concurrent test processes and
// different tests get separate folders.
class TempFolder {
public:
    // <temp>/mirant-<prefix>-<pid>-<test name>, empty.
    explicit TempFolder(std::string_view prefix) {
        // current_test_info is null outside a running test, and the name then ends in "none".
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("mirant-" + std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
                 (test ? test->name() : "none"));
        // Anything left from an earlier run with the same name is removed first, so the folder
        // starts empty.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file in binary mode. A missing file yields an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path& file, std::string_view text) {
    // The temporary stream truncates the file, writes the text and closes at the end of this
    // statement.
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace mirant::testing
