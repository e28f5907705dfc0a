#include "drivers/qdtis/TisWatchList.h"

namespace qdtis {

bool TisMatchEntry(const TisEndpoint& c, const QdTisEntry& e) {
  if ((e.Flags & kTisMatchRemoteAddress) && c.remoteAddress != e.RemoteAddress) return false;
  if ((e.Flags & kTisMatchRemotePort) && c.remotePort != e.RemotePort) return false;
  if (e.Flags & kTisMatchLocalPort) {
    if (!c.hasAddress || c.localPort != e.LocalPort) return false;
  }
  return true;
}

NTSTATUS TisWatchList::Add(const QdTisEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  NTSTATUS status = STATUS_SUCCESS;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->Id == entry.Id) {
      entries_.erase(it);
      status = STATUS_OBJECTID_EXISTS;
      break;
    }
  }
  entries_.push_front(entry);
  return status;
}

NTSTATUS TisWatchList::Remove(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->Id == id) {
      entries_.erase(it);
      return STATUS_SUCCESS;
    }
  }
  return STATUS_NOT_FOUND;
}

void TisWatchList::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

bool TisWatchList::MatchAny(const TisEndpoint& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& e : entries_)
    if (TisMatchEntry(connection, e)) return true;
  return false;
}

}  // namespace qdtis
