#include "drivers/qdapifsm/ApProcessLists.h"

#include <algorithm>

#include "drivers/qdapifsm/ApLimits.h"

namespace qdapifsm {

namespace {

void EraseMovingLast(std::vector<std::uint64_t>& list, std::size_t index) {
  list[index] = list.back();
  list.pop_back();
}

}  // namespace

NTSTATUS ApProcessLists::Add(ApList list, std::uint64_t pid) {
  std::lock_guard lock(mutex_);
  auto& ids = Of(list);
  if (std::find(ids.begin(), ids.end(), pid) != ids.end()) return STATUS_SUCCESS;
  if (ids.size() >= (list == ApList::Allowed ? kAllowedPidCapacity : kDeniedPidCapacity)) {
    return STATUS_INVALID_PARAMETER;
  }
  ids.push_back(pid);
  return STATUS_SUCCESS;
}

NTSTATUS ApProcessLists::Remove(ApList list, std::uint64_t pid) {
  std::lock_guard lock(mutex_);
  auto& ids = Of(list);
  for (std::size_t i = list == ApList::Allowed ? 1 : 0; i < ids.size(); ++i) {
    if (ids[i] == pid) {
      EraseMovingLast(ids, i);
      return STATUS_SUCCESS;
    }
  }
  return STATUS_INVALID_PARAMETER;
}

bool ApProcessLists::Contains(ApList list, std::uint64_t pid) const {
  std::lock_guard lock(mutex_);
  const auto& ids = Of(list);
  return std::find(ids.begin(), ids.end(), pid) != ids.end();
}

std::vector<std::uint64_t> ApProcessLists::Entries(ApList list) const {
  std::lock_guard lock(mutex_);
  return Of(list);
}

void ApProcessLists::Clear(ApList list) {
  std::lock_guard lock(mutex_);
  auto& ids = Of(list);
  if (list == ApList::Denied) {
    ids.clear();
    return;
  }
  // The first entry stays; an empty list then holds one entry of value 0.
  ids.resize(1, 0);
}

void ApProcessLists::Forget(std::uint64_t pid) {
  std::lock_guard lock(mutex_);
  for (auto* ids : {&allowed_, &denied_}) {
    for (std::size_t i = 0; i < ids->size(); ++i) {
      if ((*ids)[i] == pid) {
        EraseMovingLast(*ids, i);
        break;
      }
    }
  }
}

}  // namespace qdapifsm
