#include "host/program_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "sys/regular_file.h"
#include "sys/unique_fd.h"

extern char** environ;

namespace mirant::host {
namespace {

// Everything below runs in a child forked from a threaded program: only
// async-signal-safe calls, nothing that allocates or locks.

[[noreturn]] void Fail(int errorPipe) {
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(errorPipe, &error, sizeof error);
    ::_exit(127);
}

void CloseRange(unsigned first, unsigned last, int openMax) {
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0) == 0) return;
    for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(openMax); ++fd) ::close(fd);
}

[[noreturn]] void ExecProgram(const char* file, const char* folder, char* const* argv,
                              int errorPipe, int openMax) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    // Ignored signals survive exec (the relay ignores SIGPIPE); the library's
    // reserved ones and SIGKILL / SIGSTOP simply refuse.
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::chdir(folder) != 0) Fail(errorPipe);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) Fail(errorPipe);
    for (int fd = 0; fd < 3; ++fd) {
        if (fd != null && ::dup2(null, fd) < 0) Fail(errorPipe);
    }
    const auto pipeFd = static_cast<unsigned>(errorPipe);  // >= 3, closes on exec
    CloseRange(3, pipeFd - 1, openMax);
    CloseRange(pipeFd + 1, ~0U, openMax);

    ::execve(file, argv, environ);
    Fail(errorPipe);
}

}  // namespace

bool RunProgram(const std::filesystem::path& fileName, std::string_view params) noexcept {
    int error = 0;
    return RunProgram(fileName, params, error);
}

bool RunProgram(const std::filesystem::path& fileName, std::string_view params,
                int& failure) noexcept {
    failure = 0;
    try {
        std::error_code error;
        if (!sys::IsRegularFile(fileName)) {
            // execve's own answers: a folder, something else that is not a
            // file, nothing at all.
            failure = std::filesystem::is_directory(fileName, error) ? EISDIR
                      : std::filesystem::exists(fileName, error)     ? EACCES
                                                                     : ENOENT;
            return false;
        }
        const std::filesystem::path file = std::filesystem::absolute(fileName, error);
        if (error) {
            failure = error.value();
            return false;
        }
        const std::string fileText = file.string();
        const std::string folder = file.parent_path().string();

        std::vector<std::string> args{fileText};
        for (std::size_t at = 0; at < params.size();) {
            const auto begin = params.find_first_not_of(" \t", at);
            if (begin == std::string_view::npos) break;
            const auto end = std::min(params.find_first_of(" \t", begin), params.size());
            args.emplace_back(params.substr(begin, end - begin));
            at = end;
        }
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int openMax = static_cast<int>(::sysconf(_SC_OPEN_MAX));

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            failure = errno;
            return false;
        }
        const sys::UniqueFd readEnd(fds[0]);
        sys::UniqueFd writeEnd(fds[1]);
        if (writeEnd.get() < 3) {
            // The descriptor must survive the redirection of 0, 1 and 2.
            sys::UniqueFd moved(::fcntl(writeEnd.get(), F_DUPFD_CLOEXEC, 3));
            if (moved.get() < 0) {
                failure = errno;
                return false;
            }
            writeEnd = std::move(moved);
        }

        // _Fork runs no fork handlers: the children only make system calls.
        const pid_t child = ::_Fork();
        if (child == 0) {
            // A session of our own: no controlling terminal, out of our
            // process group. The second fork leaves a process that is not a
            // session leader (it can never acquire a terminal) and whose
            // parent exits right away.
            if (::setsid() < 0) Fail(writeEnd.get());
            const pid_t program = ::_Fork();
            if (program < 0) Fail(writeEnd.get());
            if (program > 0) ::_exit(0);
            ExecProgram(fileText.c_str(), folder.c_str(), argv.data(), writeEnd.get(), openMax);
        }
        const int forkError = errno;
        writeEnd.Close();

        bool started = false;
        if (child < 0) failure = forkError;
        if (child > 0) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            // End of file: the write end closed with a successful exec.
            int childError = 0;
            ssize_t n;
            do n = ::read(readEnd.get(), &childError, sizeof childError);
            while (n < 0 && errno == EINTR);
            started = n == 0;
            if (!started)
                failure = n == static_cast<ssize_t>(sizeof childError) && childError != 0
                              ? childError
                              : ECHILD;
        }
        return started;
    } catch (...) {
        failure = ENOMEM;
        return false;
    }
}

}  // namespace mirant::host
