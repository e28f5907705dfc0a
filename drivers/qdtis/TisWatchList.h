// The watch list: which connections are inspected.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>

#include "drivers/qdtis/TisRecords.h"

namespace qdtis {

// What an entry is compared with.
struct TisEndpoint {
  std::uint32_t remoteAddress = 0;
  std::uint16_t remotePort = 0;
  std::uint16_t localPort = 0;
  bool hasAddress = false;  // the connection has a recorded address endpoint
};

bool TisMatchEntry(const TisEndpoint& connection, const QdTisEntry& entry);

class TisWatchList {
 public:
  // STATUS_OBJECTID_EXISTS when an entry with the same Id was replaced.
  NTSTATUS Add(const QdTisEntry& entry);
  NTSTATUS Remove(std::uint32_t id);
  void Clear();
  bool MatchAny(const TisEndpoint& connection);

 private:
  std::mutex mutex_;
  std::list<QdTisEntry> entries_;  // newest first
};

}  // namespace qdtis
