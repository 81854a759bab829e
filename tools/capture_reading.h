// Reading the relay's two capture files back for mirant-sender: the records
// of Log.dat as the datagrams they were captured from, and the lines of
// log.txt as the frames the relay sent. Both are read as a stream, so a file
// of any size costs one record or one line of memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/packet.h"

namespace mirant::tools {

// A capture file that cannot be opened or read; what() names the file and
// the reason.
class CaptureReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The length of the datagram a Log.dat record was captured from. The record
// keeps no length: the datagram's bytes stand from byte 0, zeros after them.
// The last slot that is not all zeros is a whole packet when its checksum
// holds (every captured packet passed the checksum), otherwise the start of
// a trailing partial packet, whose length runs to its last non-zero byte
// (zeros it ended with are not told from the padding, and do not change what
// the relay makes of the datagram). A record of zeros was one zero packet.
std::size_t CapturedDatagramLength(const codec::UdpPckRec& rec);

// An open capture file read from the start, rewound on demand.
class CaptureFile {
public:
    explicit CaptureFile(const std::filesystem::path& path);
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // Back to the first byte.
    void Rewind();
    // Size at opening.
    std::uint64_t Size() const { return size_; }

protected:
    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
    [[noreturn]] void FailRead() const;
};

// The 2480-byte records of a Log.dat.
class PacketLogReader : public CaptureFile {
public:
    using CaptureFile::CaptureFile;

    std::uint64_t Records() const { return Size() / codec::kRecordSize; }
    // Bytes at the end that are not a whole record; they are never read.
    std::uint64_t TrailingBytes() const { return Size() % codec::kRecordSize; }

    // The next whole record; false after the last one.
    bool Next(codec::UdpPckRec& rec);

private:
    std::uint64_t read_ = 0;
};

// The lines of a log.txt: each ends in CR LF (a lone LF is taken too, and a
// last line without an end still counts). The line ends are not part of the
// frame. A line longer than `maxLine` bytes cannot be a datagram: it raises
// CaptureReadError naming its number.
class FrameLineReader : public CaptureFile {
public:
    FrameLineReader(const std::filesystem::path& path, std::size_t maxLine);

    // The next line into `line`; false after the last one.
    bool Next(std::string& line);
    void RewindLines();

private:
    std::size_t maxLine_;
    std::uint64_t lineNumber_ = 0;
};

}  // namespace mirant::tools
