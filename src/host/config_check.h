// `mirant --check-config`: the configuration read as a start would read it,
// and said back to the operator before anything runs.
//
// VortanSvr.ini gives the three addresses, each shown with where it came
// from (its line, or the default); Optrek.cfg, when there is one, gives the
// calibration values. Nothing is written, bound or locked: a missing
// VortanSvr.ini is reported, not created.
//
// Errors are what makes a start not use what the operator wrote: a file it
// cannot read, a line it skips or reads spoilt, a key given again with
// another value (the first counts), a value that is no address, an
// Optrek.cfg that yields no value. Warnings are what it reads but the
// operator may not mean: a section given twice, a section or key it does
// not read, a host name that does not resolve now.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace mirant::host {

struct ConfigCheck {
    std::string report;  // lines, each ending in a line feed
    int errors = 0;
    int warnings = 0;
};

// Looks a host name up: its IPv4 address as dotted text, or false with the
// reason in `error`.
using HostLookUp =
    std::function<bool(const std::string& name, std::string& address, std::string& error)>;

// The system's resolver, as the relay asks it.
bool LookUpHostIPv4(const std::string& name, std::string& address, std::string& error);

// Checks `iniFileName` and the Optrek.cfg a start would import (looked for
// in the working directory), whose values would go to `calibrationStore`.
ConfigCheck CheckConfig(const std::filesystem::path& iniFileName,
                        const std::filesystem::path& calibrationStore,
                        const HostLookUp& lookUp = LookUpHostIPv4);

}  // namespace mirant::host
