// The driver's sizes and bounds in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qdapifsm {

inline constexpr std::size_t kAllowedPidCapacity = 100;
inline constexpr std::size_t kDeniedPidCapacity = 20;

inline constexpr std::size_t kExtensionCapacity = 128;
inline constexpr std::size_t kExtensionMaxChars = 16;

inline constexpr std::uint32_t kCacheBuckets = 4096;
inline constexpr std::uint32_t kCacheBucketDepth = 8;
// Ignore marks of clean files outlive their cache entries (a full bucket says nothing of a
// file's verdict), as many as the cache holds entries: each pins an inode in the kernel.
inline constexpr std::size_t kMaxIgnoreMarks = std::size_t{kCacheBuckets} * kCacheBucketDepth;

inline constexpr std::uint32_t kProcessBuckets = 128;
// The process table follows the host, whose process count has no small bound; this one
// keeps a hostile fork storm from growing it without end.
inline constexpr std::size_t kProcessTableCapacity = 1 << 20;

inline constexpr std::size_t kRecentDenials = 16;
inline constexpr std::int64_t kRecentDenialMs = 200;
inline constexpr std::size_t kRecentDenialMaxBytes = 255;

inline constexpr std::size_t kProcessNameMaxChars = 259;
inline constexpr std::size_t kVolumeNameMaxChars = 99;
inline constexpr std::size_t kDevicePartMaxChars = 259;

inline constexpr int kWorkersPerInstance = 4;

// Platform version values.
inline constexpr std::uint32_t kVersion2000 = 0x05000000;
inline constexpr std::uint32_t kVersionXp = 0x05010000;
inline constexpr std::uint32_t kVersion2003 = 0x05020000;
inline constexpr std::uint32_t kVersionVista = 0x06000000;
inline constexpr std::uint32_t kVersion7 = 0x06010000;

}  // namespace qdapifsm

namespace qdapifsm {

// Folders of one drive that the live source marks one by one (a drive that is not a
// mount of its own); past this the rest of the tree goes unwatched, and the source says so.
inline constexpr std::size_t kMaxWatchedFolders = 65536;
// Threads that read the open and exec events, each waiting for the client's verdict on its own.
inline constexpr int kLiveReaders = 8;
// A reader judging one event for longer than this no longer counts as one of those: while
// events wait that no counted reader is free for, a stand-in is started in its place.
inline constexpr std::int64_t kReaderStepMs = 250;
// The most reader threads at once, stand-ins included, whatever many users wait.
inline constexpr int kMostReaders = 64;
// A stand-in with nothing to take ends after this (at once when the pool counts its size
// without it).
inline constexpr std::int64_t kStandInIdleMs = 2000;
// Events read and waiting for a reader, each holding a descriptor: past this the newest of
// the user with the most waiting is refused.
inline constexpr std::size_t kMaxWaitingEvents = 512;
// How often the live source looks over the processes for starts that no open of ours saw
// and the process events did not tell of (they stop such a start as it happens); one found
// is stopped until judged.
inline constexpr std::int64_t kStartsSweepMs = 500;
// The same where the process events tell nothing: in a container (a pid namespace not the
// first) the kernel sends none, and the look is all there is.
inline constexpr std::int64_t kStartsSweepUntoldMs = 25;
// Other mount namespaces whose tables the live source holds open to be told of a change
// (each descriptor holds its namespace); past this a table is read again at each look.
inline constexpr std::size_t kNamespaceTablesHeld = 256;

}  // namespace qdapifsm
