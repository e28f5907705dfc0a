// Which file extensions are watched: all files (the state at load), a list of up to 128
// extensions of at most 16 characters, and whether names without an extension are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/qdapifsm/ApRecords.h"

namespace qdapifsm {

class ApExtensionList {
 public:
  // Replaces the list from the command's data: UTF-16LE strings, each ending in a 0
  // character; a string starting with "*" stands for names without an extension. No
  // data watches every file. A bad list leaves every file watched and fails with
  // STATUS_INVALID_PARAMETER.
  NTSTATUS Set(const std::uint8_t* data, std::size_t size);
  // name is a full path; its extension is the text after the last dot of its final component.
  bool Watched(std::string_view name) const;

 private:
  void ResetLocked();

  mutable std::shared_mutex mutex_;
  bool allFiles_ = true;
  bool withoutExtension_ = false;
  std::vector<std::string> entries_;
};

// The extension of a path's final component ("" for none).
std::string_view ApExtensionOf(std::string_view name);

}  // namespace qdapifsm
