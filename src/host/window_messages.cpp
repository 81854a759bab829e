/*
 * Takes the sibling's address from a caller-supplied reader, logs it, and hands it on only when it
 * reads as a dotted IPv4 address.
 */
#include "host/window_messages.h"

namespace mirant::host {

bool IsValidIPv4(std::string_view s) {
    if (s.empty() || s.front() == '.' || s.size() > 15) return false;
    int dots = 0;
    int digits = 0;
    int value = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.') {
            if (i + 1 >= s.size() || s[i + 1] < '0' || s[i + 1] > '9') return false;
            ++dots;
            digits = 0;
            value = 0;
        } else if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (++digits > 3 || value > 255) return false;
        } else {
            return false;
        }
    }
    return dots >= 3;
}

std::string WMRecvData(const std::function<std::string()>& readIpBlock,
                       const std::function<void(const std::string&)>& log) {
    std::string address;
    try {
        address = readIpBlock();
    } catch (...) {
        return {};  // an unreadable block ends the request quietly
    }
    log("[*]");
    if (IsValidIPv4(address)) {
        log("> Sevice IP Received : " + address);
        return address;
    }
    log("> Sevice IP not valid : " + address);
    return {};
}

}  // namespace mirant::host
