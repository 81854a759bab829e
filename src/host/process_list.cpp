/*
 * Looks through /proc for a live process of this user whose executable name matches a target.
 * FindProcess opens /proc once and walks its entries with getdents64 into a stack buffer, keeping
 * only the numeric names; ProcessMatches checks a single pid the same way. Both go through
 * Matches, which tries the cheap name checks (stat, then cmdline, then the exe link) before
 * reading status for ownership. Every read is made relative to the open /proc descriptor, into a
 * fixed buffer, and a read that fails counts as no match.
 */
#include "host/process_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "sys/ascii.h"
#include "sys/unique_fd.h"

namespace mirant::host {
namespace {

constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD in the stat flags

// Drops bytes up to 0x20 from both ends, control characters included: "  optrek.exe\n" becomes
// "optrek.exe".
std::string_view TrimTarget(std::string_view name) {
    while (!name.empty() && static_cast<unsigned char>(name.front()) <= 0x20) name.remove_prefix(1);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= 0x20) name.remove_suffix(1);
    return name;
}

// The part after the last separator, or the whole path when there is none: "C:\x\optrek.exe" with
// "/\" gives "optrek.exe".
std::string_view BaseName(std::string_view path, const char* separators) {
    const auto last = path.find_last_of(separators);
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

// "<pid>/<leaf>", relative to the open /proc folder.
struct EntryPath {
    // Writes the pid's digits, a slash and the leaf, so pid 1234 with "stat" gives "1234/stat",
    // terminated by the strcpy.
    EntryPath(pid_t pid, const char* leaf) {
        char* end = std::to_chars(text, text + 16, pid).ptr;
        *end++ = '/';
        std::strcpy(end, leaf);
    }
    char text[32];
};

// One read only, repeated after EINTR. It gives the byte count (text beyond `size` is cut), 0 for
// an empty entry, or -1. The buffer is not NUL-terminated.
ssize_t ReadEntry(int procFd, pid_t pid, const char* leaf, char* buffer, std::size_t size) {
    sys::UniqueFd fd(::openat(procFd, EntryPath(pid, leaf).text, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    ssize_t n;
    do n = ::read(fd.get(), buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// Skips `count` space-separated fields.
std::string_view SkipFields(std::string_view text, int count) {
    // Too few spaces gives an empty view, which then parses as flags 0.
    for (int i = 0; i < count; ++i) {
        const auto space = text.find(' ');
        if (space == std::string_view::npos) return {};
        text.remove_prefix(space + 1);
    }
    return text;
}

// True when the process's real and effective user are both this process's
// effective user, from the "Uid:" line of /proc/<pid>/status.
bool OwnedByUs(int procFd, pid_t pid) {
    char status[2048];
    const ssize_t size = ReadEntry(procFd, pid, "status", status, sizeof status);
    if (size <= 0) return false;
    const std::string_view text(status, static_cast<std::size_t>(size));
    // The leading newline makes this match only at the start of a line; the +5 below skips
    // "\nUid:".
    const auto line = text.find("\nUid:");
    if (line == std::string_view::npos) return false;
    std::string_view ids = text.substr(line + 5);
    const uid_t us = ::geteuid();
    for (int field = 0; field < 2; ++field) {  // real, then effective
        while (!ids.empty() && (ids.front() == '\t' || ids.front() == ' ')) ids.remove_prefix(1);
        uid_t id = 0;
        // Real and effective ids are separated by tabs; a parse failure or a different id gives
        // false.
        const auto [end, error] = std::from_chars(ids.data(), ids.data() + ids.size(), id);
        if (error != std::errc() || id != us) return false;
        ids.remove_prefix(static_cast<std::size_t>(end - ids.data()));
    }
    return true;
}

// `target` is already trimmed and not empty.
bool NameMatches(int procFd, pid_t pid, std::string_view target) {
    // "pid (comm) state ppid pgrp session tty_nr tpgid flags ...". The command
    // name may hold spaces and parentheses, but nothing after it does.
    char stat[512];
    const ssize_t statSize = ReadEntry(procFd, pid, "stat", stat, sizeof stat);
    if (statSize <= 0) return false;
    const std::string_view line(stat, static_cast<std::size_t>(statSize));
    const auto open = line.find('(');
    // The last ')' is taken because the name may itself hold one: "42 (a) b) S 1" gives the name
    // "a) b".
    const auto close = line.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return false;
    }
    const std::string_view fields = line.substr(close + 1);  // " S ppid ..."
    if (fields.size() < 2) return false;
    // The text after ')' starts with a space, so the state letter is at index 1.
    const char state = fields[1];
    if (state == 'Z' || state == 'X' || state == 'x') return false;
    // Skipping state, ppid, pgrp, session, tty_nr and tpgid lands on the flags field.
    const std::string_view flagsField = SkipFields(fields.substr(1), 6);
    unsigned long flags = 0;
    // A flags field that does not parse leaves 0, so the process is not taken for a kernel thread.
    std::from_chars(flagsField.data(), flagsField.data() + flagsField.size(), flags);
    if (flags & kKernelThread) return false;

    if (sys::EqualIgnoringAsciiCase(line.substr(open + 1, close - open - 1), target)) return true;

    char path[4096];
    const ssize_t argsSize = ReadEntry(procFd, pid, "cmdline", path, sizeof path);
    if (argsSize > 0) {
        // The arguments are NUL-separated, so strnlen keeps argv[0], or the whole read when it
        // holds no NUL.
        const std::string_view argv0(path, ::strnlen(path, static_cast<std::size_t>(argsSize)));
        if (sys::EqualIgnoringAsciiCase(BaseName(argv0, "/\\"), target)) return true;
    }

    // readlinkat does not terminate its result, so only the returned length is used; the cmdline
    // buffer is reused.
    const ssize_t linkSize = ::readlinkat(procFd, EntryPath(pid, "exe").text, path, sizeof path);
    if (linkSize > 0) {
        std::string_view image(path, static_cast<std::size_t>(linkSize));
        // A binary replaced on disk while it runs still is that program.
        constexpr std::string_view kDeleted = " (deleted)";
        if (image.ends_with(kDeleted)) image.remove_suffix(kDeleted.size());
        if (sys::EqualIgnoringAsciiCase(BaseName(image, "/"), target)) return true;
    }
    return false;
}

// The && order reads status only for a process whose name already matched.
bool Matches(int procFd, pid_t pid, std::string_view target) {
    return NameMatches(procFd, pid, target) && OwnedByUs(procFd, pid);
}

bool ParsePid(const char* name, pid_t& pid) {
    const char* end = name + std::strlen(name);
    const auto [ptr, ec] = std::from_chars(name, end, pid);
    // The name must be a positive decimal number with nothing after it, so entries like "self" or
    // "net" are passed over.
    return ec == std::errc() && ptr == end && pid > 0;
}

}  // namespace

std::optional<pid_t> FindProcess(std::string_view exeName, pid_t skip) noexcept {
    const std::string_view target = TrimTarget(exeName);
    if (target.empty()) return std::nullopt;
    sys::UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (proc.get() < 0) return std::nullopt;

    // Aligned so that each dirent64 record can be read in place.
    alignas(dirent64) char entries[8192];
    for (;;) {
        const ssize_t size = ::getdents64(proc.get(), entries, sizeof entries);
        // An end of directory (0) or a read error ends the search with no match.
        if (size <= 0) return std::nullopt;
        for (ssize_t offset = 0; offset < size;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
            // The offset moves on before any continue, so a skipped entry never stalls the loop.
            offset += entry->d_reclen;
            pid_t pid = 0;
            if (!ParsePid(entry->d_name, pid) || pid == skip) continue;
            if (Matches(proc.get(), pid, target)) return pid;
        }
    }
}

bool IsProcessRunning(std::string_view exeName) noexcept {
    return FindProcess(exeName).has_value();
}

bool ProcessMatches(pid_t pid, std::string_view exeName) noexcept {
    const std::string_view target = TrimTarget(exeName);
    // A pid that has ended fails its stat read in NameMatches, so it gives false.
    if (target.empty() || pid <= 0) return false;
    sys::UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return proc.get() >= 0 && Matches(proc.get(), pid, target);
}

}  // namespace mirant::host
