#include "codec/frame_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include "codec/capture_files.h"
#include "sys/site_link.h"

namespace mirant::codec {
namespace {

constexpr char kCrLf[] = "\r\n";

std::string Reason(const char* what, const std::filesystem::path& path, int error) {
    return std::string("Cannot ") + what + " " + path.string() + ": " + std::strerror(error);
}

// One line and its CR LF, all of it or false (errno set).
bool WriteLine(int fd, std::string_view line) {
    iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>(kCrLf), 2}};
    std::size_t left = line.size() + 2;
    iovec* part = parts;
    int count = 2;
    while (left > 0) {
        const ssize_t n = ::writev(fd, part, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        auto done = static_cast<std::size_t>(n);
        left -= done;
        while (count > 0 && done >= part->iov_len) {
            done -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + done;
            part->iov_len -= done;
        }
    }
    return true;
}

// Whether `name` still is the file open as `fd`: a regular file of the same
// device and inode, not a link or anything put there since.
bool NameIsFile(const std::filesystem::path& name, int fd) {
    struct stat named {};
    struct stat open {};
    return ::lstat(name.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
           S_ISREG(named.st_mode) && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace

FrameLogStore::~FrameLogStore() { ResetLocked(); }

void FrameLogStore::SetFolder(std::filesystem::path folder) {
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
    floor_.SetFile(folder_);
}

std::filesystem::path FrameLogStore::Folder() const {
    std::lock_guard lock(mutex_);
    return folder_;
}

void FrameLogStore::Append(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (!floor_.Admit(line.size() + 2)) return;
    if (saved_ && !DetachLocked()) return;
    if (fd_.get() < 0 && !OpenLocked()) return;
    if (!WriteLine(fd_.get(), line)) {
        const int error = errno;
        // A full disk may have taken part of the line: cut it off, so that
        // the file holds whole lines only.
        while (::ftruncate(fd_.get(), static_cast<off_t>(bytes_)) != 0 && errno == EINTR) {
        }
        ::lseek(fd_.get(), static_cast<off_t>(bytes_), SEEK_SET);
        DropLocked(Reason("write", file_, error));
        return;
    }
    bytes_ += line.size() + 2;
    ++lines_;
}

void FrameLogStore::Clear() {
    std::lock_guard lock(mutex_);
    ResetLocked();
}

void FrameLogStore::ResetLocked() {
    // Only our own file goes: whatever else has its name now is left alone.
    if (!saved_ && !kept_ && !file_.empty() && fd_.get() >= 0 && NameIsFile(file_, fd_.get())) {
        ::unlink(file_.c_str());
    }
    fd_ = sys::UniqueFd();
    file_.clear();
    saved_ = false;
    kept_ = false;
    bytes_ = 0;
    lines_ = 0;
    lost_ = 0;
    lossReason_.clear();
}

void FrameLogStore::DropLocked(std::string reason) {
    if (lost_++ == 0) lossReason_ = std::move(reason);
}

bool FrameLogStore::OpenLocked() {
    std::vector<std::filesystem::path> bases;
    if (!folder_.empty()) bases.push_back(folder_ / "log.txt");
    std::error_code ignored;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
    if (!temporary.empty()) bases.push_back(temporary / "mirant-log.txt");
    int firstError = ENOENT;
    std::filesystem::path firstName = bases.empty() ? "log.txt" : bases.front();
    for (const auto& base : bases) {
        std::filesystem::path created;
        sys::UniqueFd fd = sys::CreateUnique(base, created, O_RDWR);
        if (fd.get() >= 0) {
            fd_ = std::move(fd);
            file_ = std::move(created);
            return true;
        }
        if (&base == &bases.front()) {
            firstError = errno;
            firstName = created;
        }
    }
    DropLocked(Reason("create", firstName, firstError));
    return false;
}

// The session file has become log.txt: a change goes to a copy of it, so
// that log.txt stays what was saved.
bool FrameLogStore::DetachLocked() {
    sys::UniqueFd saved = std::move(fd_);
    const std::filesystem::path savedName = file_;
    saved_ = false;
    file_.clear();
    if (!OpenLocked()) {
        fd_ = std::move(saved);
        file_ = savedName;
        saved_ = true;
        return false;
    }
    if (!sys::CopyAll(saved.get(), fd_.get(), bytes_)) {
        DropLocked(Reason("write", file_, errno));
        ::unlink(file_.c_str());
        fd_ = std::move(saved);
        file_ = savedName;
        saved_ = true;
        return false;
    }
    return true;
}

std::vector<std::string> FrameLogStore::Save(const std::filesystem::path& name) {
    std::vector<std::string> notes;
    // A log.txt that is a link a site made stays one: its file is replaced.
    const sys::SiteLink link = sys::ResolveSiteLink(name);
    if (!link.refusal.empty()) FailFile("replace", name, link.refusal);
    const std::filesystem::path& path = link.file;
    std::lock_guard lock(mutex_);
    const std::filesystem::path movedAside = KeepPreviousLocked(path, notes);
    try {
        SaveLocked(path, notes);
    } catch (...) {
        // The previous log.txt was moved aside (no hard link possible): it
        // goes back, since nothing replaced it.
        if (!movedAside.empty()) ::rename(movedAside.c_str(), path.c_str());
        throw;
    }
    return notes;
}

namespace {

// `<stem>-YYYYMMDD-HHMMSS[-N]<extension>`: a previous log.txt kept by Save.
bool IsDatedName(const std::string& name, const std::string& stem, const std::string& extension) {
    if (name.size() < stem.size() + 1 + 15 + extension.size() || name.rfind(stem + "-", 0) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        return false;
    }
    const std::string_view middle = std::string_view(name).substr(
        stem.size() + 1, name.size() - stem.size() - 1 - extension.size());
    auto digits = [](std::string_view text) {
        return !text.empty() &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (middle[8] != '-' || !digits(middle.substr(0, 8)) || !digits(middle.substr(9, 6))) {
        return false;
    }
    return middle.size() == 15 || (middle[15] == '-' && digits(middle.substr(16)));
}

// Removes the oldest dated copies beyond the last kPreviousLogTxtKept; names
// the removed ones.
std::string RemoveOldestDated(const std::filesystem::path& folder, const std::string& stem,
                              const std::string& extension) {
    std::vector<std::filesystem::path> dated;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::path& file = entries->path();
        struct stat status {};
        if (IsDatedName(file.filename().string(), stem, extension) &&
            ::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
            dated.push_back(file);
        }
    }
    if (dated.size() <= FrameLogStore::kPreviousLogTxtKept) return {};
    // The stamp sorts by time; a second copy of the same second (-2) after
    // the first.
    std::sort(dated.begin(), dated.end(), [&](const auto& a, const auto& b) {
        const std::string x = a.stem().string();
        const std::string y = b.stem().string();
        const std::size_t stamp = stem.size() + 1 + 15;
        const int byStamp = x.compare(0, stamp, y, 0, stamp);
        return byStamp != 0 ? byStamp < 0 : x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    std::string removed;
    for (std::size_t i = 0; i + FrameLogStore::kPreviousLogTxtKept < dated.size(); ++i) {
        if (::unlink(dated[i].c_str()) == 0)
            removed += (removed.empty() ? "" : ", ") + dated[i].string();
    }
    return removed.empty() ? std::string() : "; the oldest removed: " + removed;
}

}  // namespace

std::filesystem::path FrameLogStore::KeepPreviousLocked(const std::filesystem::path& path,
                                                        std::vector<std::string>& notes) {
    struct stat previous {};
    if (::lstat(path.c_str(), &previous) != 0 || !S_ISREG(previous.st_mode) ||
        previous.st_size == 0) {
        return {};
    }
    // This session's own log.txt (a second save without START) is no earlier
    // capture.
    if (fd_.get() >= 0 && NameIsFile(path, fd_.get())) return {};

    // Named after the time it was written, in local time as the operator
    // reads it.
    const time_t written = previous.st_mtime;
    tm local{};
    ::localtime_r(&written, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string stem = path.stem().string();
    const std::string extension = path.extension().string();
    std::filesystem::path dated;
    bool moved = false;
    int error = EEXIST;
    for (int n = 1; n <= 100 && error == EEXIST; ++n) {
        dated = path.parent_path() /
                (stem + "-" + stamp + (n > 1 ? "-" + std::to_string(n) : "") + extension);
        // A second name for the same file: log.txt stays whole until the
        // save replaces it.
        if (::link(path.c_str(), dated.c_str()) == 0) {
            error = 0;
        } else if (errno == EEXIST) {
            error = EEXIST;
        } else if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, dated.c_str(), RENAME_NOREPLACE) ==
                   0) {
            // A file system without hard links: moved, and put back should the
            // save fail.
            error = 0;
            moved = true;
        } else {
            error = errno;
        }
    }
    if (error != 0) {
        notes.push_back("Cannot keep the previous " + path.string() + " as " + dated.string() +
                        ": " + std::strerror(error));
        return {};
    }
    notes.push_back("Previous " + path.filename().string() + " kept as " + dated.string() +
                    RemoveOldestDated(path.parent_path(), stem, extension));
    return moved ? dated : std::filesystem::path();
}

void FrameLogStore::SaveLocked(const std::filesystem::path& path, std::vector<std::string>& notes) {
    if (fd_.get() < 0) {
        SaveFrameLog(path, {});  // no line was written: log.txt is empty
        return;
    }
    if (::fsync(fd_.get()) != 0) FailFile("write", file_, errno);
    // The name is renamed only while it still is our file: one renamed
    // away, removed or replaced (by a link, say) is not ours to move, and the
    // lines come from the open file instead.
    bool ours = !saved_ && NameIsFile(file_, fd_.get());
    if (!saved_ && !ours) {
        notes.push_back("Session file " + file_.string() +
                        " was moved or replaced: its frames are saved from the open file to " +
                        path.string());
    }
    if (ours && ::rename(file_.c_str(), path.c_str()) == 0) {
        // Swapped between the check and the rename: log.txt gets a copy.
        if (NameIsFile(path, fd_.get())) {
            file_ = path;
            saved_ = true;
            return;
        }
        ours = false;
    } else if (ours && errno != EXDEV) {
        FailFile("replace", path, errno);
    }

    // Saved before, on another file system, or no longer under its name: a
    // copy beside `path`.
    sys::UniqueFd copy;
    sys::FileWriteError failure;
    if (!sys::ReplaceFile(
            path, [&](int fd) { return sys::CopyAll(fd_.get(), fd, bytes_); }, failure, &copy)) {
        FailFile(failure);
    }
    if (ours) ::unlink(file_.c_str());
    fd_ = std::move(copy);
    file_ = path;
    saved_ = true;
    kept_ = false;
    return;
}

std::filesystem::path FrameLogStore::Keep() {
    std::lock_guard lock(mutex_);
    if (fd_.get() < 0 || saved_) return {};
    // Where it lies, if the name still is our file and its lines are on disk.
    const bool ours = NameIsFile(file_, fd_.get());
    if (ours && ::fsync(fd_.get()) == 0) {
        kept_ = true;
        return file_;
    }
    // Otherwise from the descriptor, which still holds the lines, to a new
    // file beside it, or in the temporary folder.
    const int firstError = ours ? errno : ENOENT;
    std::vector<std::filesystem::path> bases;
    if (!folder_.empty()) bases.push_back(folder_ / "log.txt");
    std::error_code ignored;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
    if (!temporary.empty()) bases.push_back(temporary / "mirant-log.txt");
    if (bases.empty()) FailFile("keep", file_, firstError);
    std::filesystem::path created;
    sys::UniqueFd copy;
    int error = 0;
    for (const auto& base : bases) {
        std::filesystem::path made;
        copy = sys::CreateUnique(base, made, O_RDWR);
        if (copy.get() >= 0 && sys::CopyAll(fd_.get(), copy.get(), bytes_) &&
            ::fsync(copy.get()) == 0) {
            created = std::move(made);
            break;
        }
        if (error == 0) {
            error = errno;
            created = made;
        }
        if (copy.get() >= 0) ::unlink(made.c_str());
        copy = sys::UniqueFd();
    }
    if (copy.get() < 0) FailFile("write", created, error);
    if (ours) ::unlink(file_.c_str());
    fd_ = std::move(copy);
    file_ = std::move(created);
    kept_ = true;
    return file_;
}

std::vector<std::string> FrameLogStore::Snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    if (fd_.get() < 0) return lines;
    std::string text(static_cast<std::size_t>(bytes_), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            ::pread(fd_.get(), text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(kCrLf, start)) != std::string::npos; start = end + 2) {
        lines.emplace_back(text, start, end - start);
    }
    return lines;
}

std::size_t FrameLogStore::Size() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t FrameLogStore::Lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

std::string FrameLogStore::LossReason() const {
    std::lock_guard lock(mutex_);
    return lossReason_;
}

}  // namespace mirant::codec
