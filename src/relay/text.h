// Text conversions for what the relay shows.
#pragma once

#include <string>
#include <string_view>

namespace mirant::relay {

// Bytes from the network as UTF-8 for display: kept as they are when they
// are valid UTF-8, else read as ISO-8859-1.
std::string DisplayText(std::string_view bytes);

}  // namespace mirant::relay
