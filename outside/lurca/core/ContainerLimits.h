// Every bound the core puts on containers, in one place. A bound that is hit is reported
// on the member where it was hit, each with its own disposition (nesting depth 18,
// members 48, bytes 49, ratio 50, a reader's own bound 51), never passed over as clean.
#pragma once

#include <cstdint>

namespace lurca::limits {

// Containers inside containers: the scanned object is level 1.
inline constexpr int kMaxDepth = 10;
// Members examined in one object's walk, all levels together.
inline constexpr std::uint64_t kMaxMembers = 100000;
// Bytes expanded in one object's walk, all levels together.
inline constexpr std::uint64_t kMaxExpanded = std::uint64_t{4} << 30;
// A container may expand to this many times its own size, once past kRatioFloor bytes.
inline constexpr std::uint64_t kMaxRatio = 250;
inline constexpr std::uint64_t kRatioFloor = std::uint64_t{1} << 20;
// Members up to this size are scanned in memory; larger ones through a private
// temporary file.
inline constexpr std::uint64_t kMaxMemberInMemory = std::uint64_t{64} << 20;
// A member's buffer of at least this many bytes is mapped on its own and given back to the
// system when freed, not kept by the heap.
inline constexpr std::size_t kMappedMemberBytes = std::size_t{1} << 20;
// Bytes read from libarchive at a time.
inline constexpr std::size_t kReadChunk = 256 * 1024;
// Bytes of a container in memory handed to libarchive at a time.
inline constexpr std::size_t kMemoryBlock = 64 * 1024;

// Archive members are read ahead into the tree vfswalk walks, this many at a time and at
// most kMaxBatchBytes together: a scan's memory stays small whatever the archive, while a
// member on its own may still be scanned in memory up to kMaxMemberInMemory.
inline constexpr std::size_t kVfsBatchMembers = 1024;
inline constexpr std::uint64_t kMaxBatchBytes = std::uint64_t{8} << 20;
// A batch is walked once its members hold this many bytes: their buffers are then used
// again while still in the processor's cache, and new memory costs a page fault a page.
inline constexpr std::uint64_t kVfsBatchBytes = std::uint64_t{4} << 20;
// Member buffers a scanning thread keeps from one walk to the next, at most this many bytes.
inline constexpr std::uint64_t kKeptMemberBytes = std::uint64_t{4} << 20;
// Compound files are parsed whole in memory, up to this size.
inline constexpr std::uint64_t kMaxCompoundFile = std::uint64_t{256} << 20;

}  // namespace lurca::limits
