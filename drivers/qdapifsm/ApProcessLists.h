// The allowed-process list (100 ids; its first entry is never removed by the client) and
// the denied-process list (20 ids), behind one lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "drivers/qdapifsm/ApRecords.h"

namespace qdapifsm {

enum class ApList { Allowed, Denied };

class ApProcessLists {
 public:
  // Adds unless present; a full list: STATUS_INVALID_PARAMETER.
  NTSTATUS Add(ApList list, std::uint64_t pid);
  // The client's removal: the allowed list is searched from its second entry, the last
  // entry moves into the freed place; absent: STATUS_INVALID_PARAMETER.
  NTSTATUS Remove(ApList list, std::uint64_t pid);
  bool Contains(ApList list, std::uint64_t pid) const;
  std::vector<std::uint64_t> Entries(ApList list) const;
  // Allowed: keeps the first entry (count 1). Denied: empties it.
  void Clear(ApList list);
  // A process that exits leaves both lists (the allowed list searched from its first entry).
  void Forget(std::uint64_t pid);

 private:
  std::vector<std::uint64_t>& Of(ApList list) { return list == ApList::Allowed ? allowed_ : denied_; }
  const std::vector<std::uint64_t>& Of(ApList list) const { return list == ApList::Allowed ? allowed_ : denied_; }

  mutable std::mutex mutex_;
  std::vector<std::uint64_t> allowed_;
  std::vector<std::uint64_t> denied_;
};

}  // namespace qdapifsm
