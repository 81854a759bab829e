#include "console/app_exception.h"

namespace mirant::console {

void AppException(relay::RelayConsole& console, std::exception_ptr failure) noexcept {
    try {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            console.ServiceLog(e.what());
        } catch (...) {
            console.ServiceLog("Unknown error");
        }
    } catch (...) {
        // Not even the line could be queued (out of memory): nothing left to tell.
    }
}

}  // namespace mirant::console
