// Replacing a file's whole contents so that a crash leaves the old contents or the new,
// never a mixture: a temporary file in the same folder, synced, renamed over the target.
#pragma once

#include <string_view>

#include "platform/win_types.h"

namespace platform {

// How far a replacement reaches before it returns.
enum class Durability {
  kSynced,    // the file and its folder synced to disk: a crash leaves the old or the new
  kReplaced,  // readers see the old or the new, never a mixture; a crash may leave either, or nothing
};

// FALSE with the last error when the contents could not be written (and, kSynced, made
// durable); the target is then as it was. An existing file keeps its owner and permission
// bits; one that is read-only or not a plain file is refused with ERROR_ACCESS_DENIED, a
// locked one with ERROR_SHARING_VIOLATION, as Windows refuses to replace them.
[[nodiscard]] BOOL ReplaceFileContents(std::string_view path, std::string_view bytes,
                                       Durability durability = Durability::kSynced);

}  // namespace platform
