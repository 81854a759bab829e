// The version text: "v" and the four parts of the version set in the build.
#pragma once

#include <string>

namespace mirant::app {

inline const std::string AppVersion = std::string("v") + MIRANT_VERSION;

// The application title, also the text of --version.
inline std::string ApplicationTitle() { return "Mirant " + AppVersion; }

}  // namespace mirant::app
