// The calibration import: at start, Optrek's calibration values are copied
// from its configuration file into the calibration store.
//
// The file is "Optrek.cfg", else "./Optrek/Optrek.cfg", both relative to the
// working directory. It is XML with the document element OPTREK; each direct
// child element named TRAN, HGHT, ROTX, ROTY or ROTZ (compared after trimming
// and in upper case) is one value: stored under the element's own name, as
// written, with the element's text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/calibration_store.h"

namespace mirant::host {

inline constexpr std::string_view kOptrekConfigFile = "Optrek.cfg";
inline constexpr std::string_view kOptrekConfigInFolder = "./Optrek/Optrek.cfg";
inline constexpr int kImportAttempts = 3;

// What an attempt finds in the configuration file, read and not stored.
struct OptrekConfigReading {
    struct Value {
        std::string name;  // as the element is named in the file
        std::string value;
        int line = 0;  // of the element's start tag, from 1
    };
    std::string path;  // the file read, as looked for; empty when there is none
    // Why the file yields no value at all; empty when it was read.
    std::string failure;
    std::vector<Value> values;  // in document order
    // Values left out because the reader cannot give their text whole (it
    // refers to an external entity).
    std::vector<Value> leftOut;
};
OptrekConfigReading ReadOptrekConfig();

// One attempt. The values are handed to `store` together, in document order,
// as one write. True when there is no configuration file (nothing to import)
// or when the values were handed over; false when a file exists but yields no
// value (it does not parse, its document element is not OPTREK, it has no
// matching child) or when the store failed to write them.
bool ImportOptrekConfig(CalibrationStore& store);

// The start-up import: up to three attempts, stopping at the first that
// succeeds, with no pause between them. Returns the number of attempts made.
// Nothing is reported either way: the relay runs without calibration values.
int ImportOptrekConfigAtStart(CalibrationStore& store);

}  // namespace mirant::host
