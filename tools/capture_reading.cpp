/*
 * Reads the relay's capture files back as streams. CaptureFile opens a regular file, records its
 * size once at opening and turns read failures into a CaptureReadError naming the file and reason.
 * PacketLogReader reads whole records up to the count that size allows, and FrameLineReader reads
 * lines of bounded length. CapturedDatagramLength recovers a record's datagram length from its
 * zero padding.
 */
#include "capture_reading.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tool_support.h"

namespace mirant::tools {
namespace {

bool AllZero(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace

std::size_t CapturedDatagramLength(const codec::UdpPckRec& rec) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&rec);
    int last = codec::kMaxPackets - 1;
    // The scan stops at slot 0 even when that slot is all zeros, so an all-zero record gives one
    // packet's length.
    while (last > 0 && AllZero(bytes + static_cast<std::size_t>(last) * codec::kPacketSize,
                               codec::kPacketSize)) {
        --last;
    }
    const auto slot = static_cast<std::size_t>(last);
    // Slot 0 is taken whole whether valid or not. If slots 0 to 2 hold data and slot 2 passes its
    // checksum, the length is 3 packets; if it fails and its last non-zero byte is its 10th, the
    // length is 2 packets plus 10.
    if (last == 0 || codec::IsPacketValid(rec.slots[last])) return (slot + 1) * codec::kPacketSize;
    std::size_t partial = codec::kPacketSize;
    const std::uint8_t* start = bytes + slot * codec::kPacketSize;
    while (partial > 0 && start[partial - 1] == 0) --partial;
    return slot * codec::kPacketSize + partial;
}

CaptureFile::CaptureFile(const std::filesystem::path& path) : path_(path) {
    RegularFileStream opened = OpenRegularFile(path, false);
    if (opened.file == nullptr) {
        throw CaptureReadError("cannot open " + path.string() + ": " + opened.reason);
    }
    file_ = opened.file;
    struct stat info {};
    if (fstat(fileno(file_), &info) != 0) FailRead();
    size_ = static_cast<std::uint64_t>(info.st_size);
}

CaptureFile::~CaptureFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void CaptureFile::FailRead() const {
    // Copied first, as building the message may change errno; errno 0 means a short read with no
    // error, reported as the file having changed.
    const int error = errno;
    throw CaptureReadError("cannot read " + path_.string() + ": " +
                           (error != 0 ? std::strerror(error) : "the file changed while read"));
}

void CaptureFile::Rewind() {
    // Cleared so FailRead can tell a real error from none.
    errno = 0;
    if (std::fseek(file_, 0, SEEK_SET) != 0) FailRead();
}

bool PacketLogReader::Next(codec::UdpPckRec& rec) {
    // Only the records whole at opening: a file that grows meanwhile (the
    // relay appending) is read as it was.
    if (read_ >= Records()) {
        // The count restarts for another pass, which also needs Rewind so the file position
        // matches.
        read_ = 0;
        return false;
    }
    errno = 0;
    if (std::fread(&rec, codec::kRecordSize, 1, file_) != 1) FailRead();
    ++read_;
    return true;
}

FrameLineReader::FrameLineReader(const std::filesystem::path& path, std::size_t maxLine)
    : CaptureFile(path), maxLine_(maxLine) {}

void FrameLineReader::RewindLines() {
    Rewind();
    lineNumber_ = 0;
}

bool FrameLineReader::Next(std::string& line) {
    line.clear();
    errno = 0;
    int c = std::fgetc(file_);
    if (c == EOF) {
        if (std::ferror(file_)) FailRead();
        return false;
    }
    ++lineNumber_;
    while (c != EOF && c != '\n') {
        // A line may reach maxLine_ + 1 bytes. With maxLine_ 4, "abcd\r\n" ends at 5 bytes and the
        // CR is popped, giving 4 and passing; "abcde\r\n" stops at 5 bytes on the CR and throws.
        if (line.size() > maxLine_) break;  // reported below, once the CR is known
        line.push_back(static_cast<char>(c));
        c = std::fgetc(file_);
    }
    if (c == EOF && std::ferror(file_)) FailRead();
    // Only a CR right before LF is removed.
    if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > maxLine_) {
        throw CaptureReadError(path_.string() + ": line " + std::to_string(lineNumber_) +
                               " is longer than " + std::to_string(maxLine_) +
                               " bytes, more than a frame can be");
    }
    return true;
}

}  // namespace mirant::tools
