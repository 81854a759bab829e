// The calibration store: Optrek's calibration values, one string value per
// name, kept for the Zephane programs on this machine.
//
// On disk it is a GLib key file (read with GKeyFile), by default
// /var/lib/zephane/calibration.ini, or the file named by the environment
// variable MIRANT_CALIBRATION_STORE:
//
//   # Zephane calibration values, written by Mirant from Optrek.cfg.
//
//   [Zephane]
//   TRAN=0.25
//   ROTX=-1.5
//
// Only the values written change: comments, other sections and other names
// keep their lines as they were, byte for byte. A line feed, a carriage
// return and a backslash in a value are written \n, \r and \\, which GKeyFile
// and a reader of the store's earlier layout read back alike; blanks that
// start a value are written as they are (see EscapedValue: the earlier reader
// keeps them, GKeyFile drops them). A name is the key as GLib percent-encodes
// it for a URI (names made of letters and digits, like the calibration names,
// stay as they are); the empty name is the key "@". Names are matched without
// regard to ASCII case, as registry value names are; a value keeps the
// spelling of its latest write.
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

// Name and value pairs, in the order they were read or are to be written.
using CalibrationValues = std::vector<std::pair<std::string, std::string>>;

// Where calibration values go. The import writes through this seam, so that
// it can be driven without touching the machine's store.
class CalibrationStore {
public:
    virtual ~CalibrationStore() = default;

    // Stores the values as one change, in order: a later value of a name
    // replaces an earlier one. A store that cannot be opened is skipped
    // without a word; a failing write throws, and then none is stored.
    virtual void WriteCalibrationValues(const CalibrationValues& values) = 0;

    // Stores `value` under `name`.
    void WriteCalibrationValue(const std::string& name, const std::string& value) {
        WriteCalibrationValues({{name, value}});
    }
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
    // and an existing file can be read as a key file. When it cannot be
    // opened, nothing happens. Otherwise the file, with the values set, is
    // written anew beside the old one, synced and renamed over it, once for
    // all the values, so a reader never sees half a file. Throws
    // CalibrationStoreError when that write fails.
    void WriteCalibrationValues(const CalibrationValues& values) override;

    // The stored values in file order, as GKeyFile reads them; empty when the
    // file is missing or unreadable.
    CalibrationValues ReadCalibrationValues() const;

private:
    std::filesystem::path file_;
};

}  // namespace mirant::host
