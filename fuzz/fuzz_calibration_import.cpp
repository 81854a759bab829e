// The calibration import: the input as Optrek.cfg in the working directory
// (the import reads that file by name), values handed to a recording store.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "host/calibration_import.h"
#include "temp_dir.h"

namespace {

class RecordingStore final : public mirant::host::CalibrationStore {
public:
    void WriteCalibrationValues(const mirant::host::CalibrationValues& values) override {
        written.insert(written.end(), values.begin(), values.end());
    }
    std::vector<std::pair<std::string, std::string>> written;
};

// The name as the import compares it: trimmed, a to z in upper case.
std::string Key(std::string name) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!name.empty() && blank(name.back())) name.pop_back();
    name.erase(name.begin(), std::find_if_not(name.begin(), name.end(), blank));
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

// The import reads from the working directory, so the target moves into its
// folder for the call only: paths given to the fuzzer (corpus, inputs,
// artifacts) stay relative to where it was started.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& folder)
        : home_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (home_ < 0 || ::chdir(folder.c_str()) != 0) std::abort();
    }
    ~InFolder() {
        if (::fchdir(home_) != 0) std::abort();
        ::close(home_);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    int home_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirant;
    fuzz::WriteFile(fuzz::TempDir() / host::kOptrekConfigFile,
                    {reinterpret_cast<const char*>(data), size});
    RecordingStore store;
    bool imported;
    {
        InFolder folder(fuzz::TempDir());
        imported = host::ImportOptrekConfig(store);
    }
    FUZZ_CHECK(imported == !store.written.empty());
    for (const auto& [name, value] : store.written) {
        const std::string key = Key(name);
        FUZZ_CHECK(key == "TRAN" || key == "HGHT" || key == "ROTX" || key == "ROTY" ||
                   key == "ROTZ");
    }
    return 0;
}
