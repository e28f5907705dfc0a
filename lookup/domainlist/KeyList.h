// The loaded keys: read aside, checked, then swapped in whole.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "lookup/domainlist/DomainKey.h"
#include "platform/win_types.h"

namespace domainlist {

// Reads a key file (Windows path) into keys. FALSE, with a last error, when the file
// cannot be read, holds no whole key, or is not sorted: a list out of order would make
// the binary search miss silently.
BOOL ReadKeyFile(std::string_view path, std::vector<DomainKey>& keys);

bool IsSorted(const std::vector<DomainKey>& keys);

class KeyList {
 public:
  void Replace(std::vector<DomainKey> keys);
  void Clear();
  bool Empty();
  // Runs the lookups of one address under the lock, so a reload waits for it.
  bool ContainsAnyCandidate(std::u16string_view url);

 private:
  std::mutex mutex_;
  std::vector<DomainKey> keys_;
};

// The process-wide list.
KeyList& TheList();

}  // namespace domainlist
