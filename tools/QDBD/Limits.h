// The bounds of what the boot-time program reads: everything it meets is checked against
// these before use.
#pragma once

#include <cstddef>

namespace qdbd {

// Characters of one record of a spec file; a longer record is skipped whole.
inline constexpr std::size_t kMaxRecordChars = 2047;
// Bytes of the program's own BootExecute entry with its NUL (UTF-16).
inline constexpr std::size_t kMaxEntryBytes = 4096;
// Characters of one formatted message.
inline constexpr std::size_t kMaxMessageChars = 2047;
// Bytes of the whole BootExecute value the program reads.
inline constexpr std::size_t kMaxBootExecuteBytes = 64 * 1024;

}  // namespace qdbd
