// The named text blocks shared with the sibling programs on this machine.
//
// A block is a POSIX shared memory object of 256 bytes holding UTF-16LE text
// from byte 0: up to 128 units, ended by the first zero unit when it is
// shorter. Sibling programs open the same names ("/SvcHandle", "/IP", ...), so
// names, size, layout and encoding are fixed; nothing else is.
//
// Lifetime: a POSIX object lives until it is unlinked (or the machine
// restarts), not while some process holds it. This program never unlinks a
// block: not one it only reads ("IP" belongs to the sibling that writes it),
// and not "SvcHandle" either, which it writes in place at every start. A
// sibling that keeps that block open across a restart of the relay thus
// sees the new handle, as it would with the platform's named mappings.
//
// Failures are reported as one line on standard error, in the texts the
// sibling tools already know ("[ERROR] OpenFileMapping = 2"), with errno as
// the number, and otherwise swallowed: Read gives an empty text, Write false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mirant::host {

inline constexpr std::size_t kTextBlockSize = 256;
inline constexpr std::size_t kTextBlockUnits = kTextBlockSize / 2;

inline constexpr std::string_view kSvcHandleBlockName = "SvcHandle";
inline constexpr std::string_view kIpBlockName = "IP";
// What a blank name (empty, or only characters up to U+0020) stands for.
inline constexpr std::string_view kBlankBlockName = "VortanSvcMap";

class TNamedShareMemory {
public:
    // The text of block `name`: the units before the first zero unit, or all
    // 128. Empty when the block does not exist or cannot be mapped; never
    // creates a block.
    static std::u16string Read(std::string_view name);

    // Copies `msg` into block `name`, creating the block (zeroed, mode 0600)
    // when there is none. No terminator is written: units behind the text
    // keep what they held. A text longer than 128 units is cut at 128, since
    // the block has no room for more and the siblings read at most that.
    // True when the text was copied.
    static bool Write(std::string_view name, std::u16string_view msg);
};

// The handle as "SvcHandle" carries it: unsigned decimal, no leading zeros.
std::u16string SvcHandleText(std::uint32_t handle);

// Publishes the handle by which sibling programs reach this relay in
// "SvcHandle" (tests name a block of their own): the digits, then zeros to
// the end of the block, whatever an earlier run left there. The result is
// Write's, and callers may ignore it: a failure has been reported on standard
// error already.
bool PublishSvcHandle(std::uint32_t handle, std::string_view name = kSvcHandleBlockName);

}  // namespace mirant::host
