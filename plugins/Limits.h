// Every bound the plug-ins put on hostile input, in one place.
#pragma once

#include <cstdint>

namespace plugin_limits {

// diskimage: the boot sector is the first sector of the first track, so nothing past its
// data block is ever needed: a header, a comment of at most 65535 bytes, one track header,
// one sector header and one data block of at most 65535 bytes.
inline constexpr std::uint64_t kTeledMaxNeeded = 12 + 10 + 65535 + 4 + 6 + 3 + 65535;
// The compressed input read for that much output; a stream that needs more is refused.
inline constexpr std::uint64_t kTeledMaxCompressedInput = std::uint64_t{1} << 20;
// The LZHUF output buffer.
inline constexpr std::uint64_t kLzhufMaxOutput = 0x200000;
// Largest boot sector kept.
inline constexpr std::uint32_t kTeledMaxSector = 1024;

// setupunpack: what one member, and all members of one installer together, may expand to
// (a solid installer's stream counts against the installer bound).
inline constexpr std::uint64_t kNsisMaxMember = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kNsisMaxInstaller = std::uint64_t{4} << 30;
// A block may not expand past this many times its compressed size once past the floor.
inline constexpr std::uint64_t kNsisMaxRatio = 250;
inline constexpr std::uint64_t kNsisRatioFloor = std::uint64_t{1} << 20;
// The installer is held in memory: no more than a memory stream of the frame can hold.
inline constexpr std::uint64_t kNsisMaxInput = 0x20000000;
// Blocks counted in one installer.
inline constexpr std::uint32_t kNsisMaxBlocks = 65535;
// LZMA: the properties byte ((pb * 5 + lp) * 9 + lc) and the dictionary size.
inline constexpr std::uint8_t kLzmaMaxProperties = 224;
inline constexpr std::uint32_t kLzmaMaxDictionary = 0x3200000;
// The memory the LZMA decoder may take: the largest dictionary and its probability tables.
inline constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{64} << 20;
// bzip2: bytes of one block before the run-length stage, the start row's bound, the
// selectors kept and the longest code.
inline constexpr std::uint32_t kBzip2MaxBlock = 900000;
inline constexpr std::uint32_t kBzip2MaxOrigin = 900010;
inline constexpr std::uint32_t kBzip2MaxSelectors = 18002;
inline constexpr int kBzip2MaxCodeLength = 20;

// mimesplit: the largest message taken in, and how deep nested parts are followed; a
// part below the bound is offered whole.
inline constexpr std::uint64_t kMailMaxInput = 0x9FFFFF;
inline constexpr int kMailMaxDepth = 32;
// Messages of one mailbox offered as members; the next one is offered whole, as past a bound.
inline constexpr std::size_t kMailMaxMessages = 10000;

}  // namespace plugin_limits

namespace plugin_limits {

// vfswalk: how deep a member path may reach into the core's tree; deeper (or looping)
// branches are not followed.
inline constexpr int kVfsMaxPathDepth = 64;

// docsplit: label, source and temporary path of an Ole10Native object are kept below this,
// terminator included (a longer label names the member by its start).
inline constexpr std::uint32_t kOle10MaxText = 256;
// docsplit: a text of an Ole10Native object runs at most this far to its terminator; one
// that runs on is no text, and the object is damaged.
inline constexpr std::uint32_t kOle10MaxTextRun = 65536;
// docsplit: how deep messages attached to messages are read; one deeper is reported as
// past the bound.
inline constexpr int kMsgMaxNesting = 32;
// docsplit: the bytes read whole from an attachment-name stream stay below this.
inline constexpr std::uint32_t kMsgMaxNameStream = 1024;
// docsplit: a compressed rich-text body may claim at most this many times its compressed
// size: a token of two bytes yields at most 17, so anything beyond is no body.
inline constexpr std::uint64_t kRtfMaxExpansion = 8;
// docsplit: file reads go in steps of this many bytes.
inline constexpr std::uint32_t kDocsplitCopyStep = 8192;

// pkgstreams: file reads go in steps of this many bytes; the highest entry index walked.
inline constexpr std::uint32_t kPkgCopyStep = 4096;
inline constexpr std::uint32_t kPkgMaxEntryIndex = 0x0FFFFFFF;

}  // namespace plugin_limits
