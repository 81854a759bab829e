// The sequence number and send time that the load generator writes into each
// datagram and the sink reads back.
//
// Raw datagrams travel unchanged, so the stamp is the first 16 bytes: the
// sequence number and the CLOCK_MONOTONIC send time, both 64-bit
// little-endian.
//
// Skeleton datagrams come back as frame text, so the stamp rides in numbers
// the text carries exactly: joint 22 of packet 0 holds x = sequence number,
// y = send time bits 0..23 and z = send time bits 24..47, each an integer
// below 2^24 and so an exact float that prints as plain digits. The packet's
// checksum is recomputed after stamping. Only 48 bits of the time travel,
// which is enough for any latency below three days.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace mirant::bench {

inline constexpr std::size_t kRawStampSize = 16;
// Sequence numbers a skeleton stamp can carry.
inline constexpr std::uint64_t kSkeletonSeqLimit = 1u << 24;

void StampRaw(std::span<std::uint8_t> datagram, std::uint64_t seq, std::uint64_t sendNs);
bool ReadRawStamp(std::span<const std::uint8_t> datagram, std::uint64_t& seq,
                  std::uint64_t& sendNs);

// `datagram` must hold at least one whole packet; seq < kSkeletonSeqLimit.
void StampSkeleton(std::span<std::uint8_t> datagram, std::uint64_t seq, std::uint64_t sendNs);

// Reads the stamp from a frame whose first packet group is packet 0. The
// time comes back as its low 48 bits; LatencyNs48 turns it into a latency.
bool ReadFrameStamp(std::string_view frame, std::uint64_t& seq, std::uint64_t& sendNs48);
std::uint64_t LatencyNs48(std::uint64_t nowNs, std::uint64_t sendNs48);

// Packet groups in a frame (carets plus one; 0 for an empty frame).
std::size_t FrameGroups(std::string_view frame);

}  // namespace mirant::bench
