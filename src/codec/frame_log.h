// FrameLogStore: holds FrameLog, the frame texts encoded while Save is on,
// kept for log.txt.
//
// The frames of a session go to a file of their own as they come (the
// session file, `log.txt.<random>` in the folder of log.txt), so memory stays
// the same whatever the traffic; Save renames that file to log.txt. Each line
// is the 8-bit frame text exactly as sent, followed by CR LF.
//
// Appended from the two skeleton listener threads, cleared at start and saved
// on the UI thread, so every access takes the lock. When the session cannot
// become log.txt, Keep leaves its lines in a file of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "codec/capture_floor.h"
#include "sys/unique_fd.h"

namespace mirant::codec {

class FrameLogStore {
public:
    FrameLogStore() = default;
    // Removes the session file unless Save made it log.txt.
    ~FrameLogStore();
    FrameLogStore(const FrameLogStore&) = delete;
    FrameLogStore& operator=(const FrameLogStore&) = delete;

    // The folder in which the next session file is made: the folder of
    // log.txt. Without one, or when no file can be made there, the session
    // file goes to the system's temporary folder (`mirant-log.txt.<random>`).
    void SetFolder(std::filesystem::path folder);
    // The folder SetFolder gave (where earlier sessions are looked for too).
    std::filesystem::path Folder() const;

    // The free-space floor of the session file's disk (configured before
    // the writers run): while the disk is below it, Append leaves lines out
    // and counts them there.
    CaptureFloor& Floor() { return floor_; }

    // Adds one line to the session file, making the file with the first line,
    // unless Floor() holds it back. Never throws: it runs on a listener thread, whose frame must go
    // out whatever the disk does. A line that cannot be written whole is cut off again and counted
    // as lost (Lost, LossReason).
    void Append(std::string_view line);

    // Starts a new session: the session file is removed (unless it became
    // log.txt), and the count of lines and lost lines is 0.
    void Clear();

    // Makes `path` hold the session's lines: the session file is synced and
    // renamed to it (copied, when it lies on another file system). When
    // `path` is a link that sys::ResolveSiteLink follows, the file it leads
    // to is replaced and the link stays; any other link is refused. With no
    // line, `path` becomes an empty file. The lines stay: a second Save
    // without Clear writes the same file again. The session file is renamed
    // only while its name still is the open file (same device and inode);
    // when it was renamed away, removed or replaced, the lines are copied
    // from the open file instead and what stands under its name is left
    // alone. A non-empty `path` written before this session is kept first
    // under a dated name beside it (kPreviousLogTxtKept of them at most).
    // Returns lines for the service log about what it did beyond the plain
    // save. Throws CaptureFileError when `path` cannot be written; the
    // session file is then left as it was.
    std::vector<std::string> Save(const std::filesystem::path& path);

    // After a failed Save: makes sure the session's lines outlive the
    // program in a file of their own, and gives its path. That is the
    // session file where it lies, when its name still is the open file and
    // it is synced; otherwise a copy made from the open file, beside it
    // (`log.txt.<random>`) or in the temporary folder
    // (`mirant-log.txt.<random>`).
    // The file is never removed by Clear or the destructor; a later Save may
    // still rename it to log.txt. Empty when the session has no line (or its
    // lines are in log.txt already). Throws CaptureFileError when no file
    // can hold them.
    std::filesystem::path Keep();

    // The lines of the session, read back from its file (for tests and small
    // sessions: it holds them all in memory).
    std::vector<std::string> Snapshot() const;
    // The number of lines written since Clear.
    std::size_t Size() const;
    // The number of lines since Clear that could not be written, and the
    // first reason.
    std::size_t Lost() const;
    std::string LossReason() const;

    // How many earlier log.txt files Save keeps beside it, under the name
    // `log-YYYYMMDD-HHMMSS.txt` (the time each was written); the oldest goes
    // first.
    static constexpr std::size_t kPreviousLogTxtKept = 3;

private:
    std::filesystem::path KeepPreviousLocked(const std::filesystem::path& path,
                                             std::vector<std::string>& notes);
    void SaveLocked(const std::filesystem::path& path, std::vector<std::string>& notes);
    bool OpenLocked();
    bool DetachLocked();
    void DropLocked(std::string reason);
    void ResetLocked();

    mutable std::mutex mutex_;
    std::filesystem::path folder_;
    CaptureFloor floor_{"log.txt"};  // admitted under mutex_
    sys::UniqueFd fd_;               // the session file, read and write
    std::filesystem::path file_;     // its name
    bool saved_ = false;             // file_ is log.txt now: changes go to a copy
    bool kept_ = false;              // file_ outlives the session (Keep)
    std::uint64_t bytes_ = 0;        // the whole lines written
    std::size_t lines_ = 0;
    std::size_t lost_ = 0;
    std::string lossReason_;
};

}  // namespace mirant::codec
