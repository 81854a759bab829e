#include "host/process_termination.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "host/process_list.h"
#include "sys/unique_fd.h"

namespace mirant::host {

bool TerminateFirstProcess(std::string_view exeName) noexcept {
    const auto pid = FindProcess(exeName, ::getpid());
    // kill() reads 0 and negative ids as whole process groups.
    if (!pid || *pid <= 0) return false;

    // Pin the process first, then check that the id still names the process
    // the walk found: between the two an ended sibling's id may have been
    // given to someone else.
    const sys::UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
    const int pidfd = handle.get();
    if (pidfd < 0) {
        // Kernels or sandboxes without process handles: signal by id.
        if (errno == ENOSYS || errno == EPERM) {
            return ProcessMatches(*pid, exeName) && ::kill(*pid, SIGKILL) == 0;
        }
        return false;  // gone already
    }
    const bool terminated = ProcessMatches(*pid, exeName) &&
                            ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
    return terminated;
}

bool KillOptrekProcess() noexcept { return TerminateFirstProcess("OPTREK.EXE"); }

bool KillTelvoProcess() noexcept { return TerminateFirstProcess("TELVO.EXE"); }

}  // namespace mirant::host
