// Registry paths the client denied in the last 200 ms, so an immediate retry is denied
// without asking again. 16 entries; names are kept to 255 bytes of UTF-16.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "drivers/qdapifsm/ApLimits.h"
#include "drivers/qdapifsm/ApRecords.h"

namespace qdapifsm {

class ApRecentDenials {
 public:
  // STATUS_INVALID_PARAMETER when all 16 entries are in use.
  NTSTATUS Remember(std::string_view name, std::int64_t nowMs);
  // Frees every entry older than 200 ms; a match is found and freed.
  bool Check(std::string_view name, std::int64_t nowMs);

 private:
  struct Entry {
    std::int64_t timeMs = 0;
    std::u16string name;  // empty: free
  };
  std::mutex mutex_;
  Entry entries_[kRecentDenials];
  std::uint32_t count_ = 0;
};

}  // namespace qdapifsm
