// The calibration store: Optrek's calibration values, one string value per
// name, kept for the Zephane programs on this machine (the registry key
// HKLM "\Software\Zephane" of the Windows installations).
//
// On disk it is a GLib key file (read and written with GKeyFile), by default
// /var/lib/zephane/calibration.ini, or the file named by the environment
// variable MIRANT_CALIBRATION_STORE:
//
//   # Zephane calibration values, written by Mirant from Optrek.cfg.
//
//   [Zephane]
//   TRAN=0.25
//   ROTX=-1.5
//
// A value is escaped as GKeyFile escapes strings: a line feed, a carriage
// return and a backslash are written \n, \r and \\, and blanks that start
// the value \s and \t, so every value stays on one line and keeps its spaces.
// A name is the key as GLib percent-encodes it for a URI (names made of
// letters and digits, like the calibration names, stay as they are); the
// empty name is the key "@". Names are matched without regard to ASCII case,
// as registry value names are; a value keeps the spelling of its latest
// write. The program rewrites the whole file: comments and other sections are
// not kept.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirant::host {

inline constexpr const char* kCalibrationStoreVariable = "MIRANT_CALIBRATION_STORE";
inline constexpr const char* kDefaultCalibrationStore = "/var/lib/zephane/calibration.ini";
inline constexpr std::string_view kCalibrationSection = "Zephane";

// Writing a value failed; what() names the file and the reason.
class CalibrationStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where calibration values go. The import writes through this seam, so that
// it can be driven without touching the machine's store.
class CalibrationStore {
public:
    virtual ~CalibrationStore() = default;

    // Stores `value` under `name`. A store that cannot be opened is skipped
    // without a word; a failing write throws.
    virtual void WriteCalibrationValue(const std::string& name, const std::string& value) = 0;
};

// The store's file: MIRANT_CALIBRATION_STORE when set and not empty, else
// /var/lib/zephane/calibration.ini.
std::filesystem::path CalibrationStorePath();

class CalibrationFile final : public CalibrationStore {
public:
    explicit CalibrationFile(std::filesystem::path file = CalibrationStorePath())
        : file_(std::move(file)) {}

    const std::filesystem::path& File() const { return file_; }

    // Opening means: the folder exists or can be created, we may write in it,
    // and an existing file can be read. When it cannot be opened, nothing
    // happens. Otherwise the whole file is written anew beside the old one
    // and renamed over it, so a reader never sees half a file; other names
    // keep their values. Throws CalibrationStoreError when that write fails.
    void WriteCalibrationValue(const std::string& name, const std::string& value) override;

    // The stored values in file order; empty when the file is missing or
    // unreadable.
    std::vector<std::pair<std::string, std::string>> ReadCalibrationValues() const;

private:
    std::filesystem::path file_;
};

}  // namespace mirant::host
