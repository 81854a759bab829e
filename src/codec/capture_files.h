// The two capture files: Log.dat (binary, one 2480-byte record per captured
// peer datagram) and log.txt (the saved FrameLog, which keeps its session on
// disk and saves itself; SaveFrameLog writes a list of lines at once).
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/packet.h"
#include "sys/file_io.h"

namespace mirant::codec {

// An input/output failure of a capture file; what() names the file and the
// system's reason.
class CaptureFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws CaptureFileError: "Cannot <what> <path>: <reason of error>".
[[noreturn]] void FailFile(const char* what, const std::filesystem::path& path, int error);
[[noreturn]] void FailFile(const char* what, const std::filesystem::path& path,
                           const std::string& reason);
[[noreturn]] void FailFile(const sys::FileWriteError& failure);

// Appends the whole eight-slot record to `path` in one write, creating the
// file when missing. The file is opened and closed for every record; a
// symbolic link is followed only as sys::ResolveSiteLink allows (one its
// folder's owner made), and only a regular file is written (a FIFO or device
// under the name is refused, without waiting on it). A record that cannot be written whole (a full
// disk) is cut off again before the error is raised, so the file only ever
// grows by whole records.
void AppendPacketLog(const std::filesystem::path& path, const UdpPckRec& rec);

// Replaces `path` with the lines, each followed by CR LF, as 8-bit text with
// no byte order mark. The text goes to a new temporary file beside it, of a
// name no file had (`log.txt.<random>`, created exclusively), that is renamed
// over the old one: a crash mid-save never leaves a truncated file where a
// complete one stood, and no file or link planted beside it is touched.
void SaveFrameLog(const std::filesystem::path& path, const std::vector<std::string>& lines);

// A session file that an earlier run left behind (it ended without its
// close), and the number of whole frames in it.
struct LeftoverSession {
    std::filesystem::path file;
    std::uint64_t frames = 0;
};

// The session files in `folder` (`log.txt.` and twelve hex digits, regular
// files, not links), in name order. They are only looked at: the program
// never removes or writes them.
std::vector<LeftoverSession> FindLeftoverSessions(const std::filesystem::path& folder);

}  // namespace mirant::codec
