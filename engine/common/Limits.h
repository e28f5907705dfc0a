// Limits on what the engine accepts from hostile input, kept in one place.
#pragma once

#include <cstddef>
#include <cstdint>

// An XML document (results, quarantine record, settings) read from a file.
inline constexpr std::size_t kMaxXmlDocumentBytes = std::size_t{256} << 20;
// A module image read from a process's memory to be checked: a process chooses the size of
// what it maps.
inline constexpr std::size_t kMaxModuleImageBytes = std::size_t{256} << 20;

// Levels of elements the strict reader of results documents follows; a deeper document
// is left to the tree parser.
inline constexpr std::size_t kMaxPlainXmlLevels = 256;

// A text another module hands over by pointer ends at a NUL; this bounds the walk when one
// never comes.
inline constexpr std::size_t kMaxPointedTextUnits = 32768;

// Folder trees the cleaner moves into quarantine: deeper levels are left in place.
inline constexpr int kMaxQuarantineFolderDepth = 64;

// A named stream is read whole into memory to be quarantined or put back; a larger one is
// left alone.
inline constexpr std::size_t kMaxNamedStreamBytes = std::size_t{64} << 20;

// Room a quarantined copy may take beyond the file's own length (the cipher's padding and
// the record): a copy is begun only when the file and this fit in the free space.
inline constexpr std::uint64_t kQuarantineCopyReserve = std::uint64_t{1} << 20;
// The largest file a caller other than root may have copied into root's quarantine,
// counted at its full length (holes too: an encrypted copy fills them). Beyond it the
// caller's request would spend root's disk and the service's time at the caller's
// choosing; root's own requests are bounded by the free space alone.
inline constexpr std::uint64_t kMaxCallerQuarantineBytes = std::uint64_t{1} << 30;
