// The requests sibling programs send to the running relay, by their window
// message numbers, and what the service-address request does.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace mirant::host {

inline constexpr int kRecvDataRequest = 1129;   // a service address waits in block "IP"
inline constexpr int kRecvCloseRequest = 1224;  // close for good, as the CLOSE button
inline constexpr int kOptrekRequest = 1226;     // accepted, does nothing

// A dotted address as siblings hand it over: digits and dots only, at most
// 15 characters, no leading, trailing or doubled dot, groups of at most three
// digits worth at most 255, and at least three dots (more are accepted).
bool IsValidIPv4(std::string_view s);

// Message 1129: reads the address from the block "IP" through `readIpBlock`,
// logs it through `log` and returns the address accepted (empty when the
// text is not a valid address, or the read failed by throwing).
std::string WMRecvData(const std::function<std::string()>& readIpBlock,
                       const std::function<void(const std::string&)>& log);

}  // namespace mirant::host
