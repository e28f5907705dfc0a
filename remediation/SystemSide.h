// What the process, registry, service and derivative exports share: text at the block
// edge, the export frame, and the status codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/common/ScopeTrace.h"
#include "remediation/RemSystemBlocks.h"

class DuviroDigineUtils;
class SystemData;

namespace rem {

enum Status : std::int32_t {
  kOk = 0,
  kOutOfMemory = 3,
  kNotInitialized = 7,
  kInvalidArgument = 8,
  kFailed = 36,
  kBufferTooSmall = 41,
  kNoMoreItems = 42,
  kWaitNotSatisfied = 43,
};

// Texts at the block edge: UTF-16 in, UTF-8 inside. Reading stops at 32767 units.
std::string Narrow(const RemWChar* text);
bool Present(const RemWChar* text);  // non-null and not empty
std::u16string Wide(std::string_view text);

bool IsInitialised();
// The library's helper state and folder tables (filled by RemInitialize).
DuviroDigineUtils& HelperUtils();
SystemData& LibrarySystemData();

// The frame of every export: the initialised flag, a null block, and no exception
// crossing the boundary.
template <typename Block, typename Body>
std::int32_t RunExport(const char* name, const Block* block, Body&& body) {
  if (!IsInitialised()) return kNotInitialized;
  if (block == nullptr) return kInvalidArgument;
  try {
    return body(*block);
  } catch (...) {
    ScopeTrace(nullptr).LogError("%s: Caught exception", name);
    return kFailed;
  }
}

// The size protocol for text in characters: the size needed with the NUL when the buffer
// is missing or short, else the text copied and its length without the NUL.
std::int32_t CopyText(const std::u16string& text, RemWChar* buffer, std::uint32_t* size);

}  // namespace rem
