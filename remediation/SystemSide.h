// What the process, registry, service and derivative exports share beyond the frame:
// text at the block edge in UTF-8 inside, and their status names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "remediation/Frame.h"

namespace rem {

enum Status : std::int32_t {
  kOk = REM_OK,
  kOutOfMemory = REM_OUT_OF_MEMORY,
  kNotInitialized = REM_NOT_INITIALIZED,
  kInvalidArgument = REM_INVALID_ARGUMENT,
  kFailed = REM_FAILED,
  kBufferTooSmall = REM_BUFFER_TOO_SMALL,
  kNoMoreItems = REM_NO_MORE_ITEMS,
  kWaitNotSatisfied = REM_WAIT_NOT_SATISFIED,
};

// A block's text in UTF-8 (empty for null); reading stops at the frame's text limit.
std::string Narrow(const RemWChar* text);
bool Present(const RemWChar* text);  // non-null and not empty
std::u16string Wide(std::string_view text);

// The frame's guard for the system side's exports.
template <typename Block, typename Body>
RemStatus RunExport(const char* name, const Block* block, Body&& body) {
  return Guard(name, block, [&](const Block& b) { return static_cast<RemStatus>(body(b)); });
}

// The size protocol for text in characters (the frame's).
inline std::int32_t CopyText(const std::u16string& text, RemWChar* buffer, std::uint32_t* size) {
  return static_cast<std::int32_t>(PutText(text, buffer, size));
}

}  // namespace rem
