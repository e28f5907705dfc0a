// Semaphores as kernel objects behind handles. A process-wide table maps each live handle
// to its object, so a closed or made-up handle fails cleanly instead of being followed.
#include "platform/sync.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/errors.h"

namespace platform {
namespace {

struct Semaphore {
  Semaphore(LONG initial, LONG maximum) : count(initial), maximum(maximum) {}

  std::mutex mutex;
  std::condition_variable available;
  LONG count;
  const LONG maximum;
  bool closed = false;  // set by CloseHandle; wakes and fails the waits still running
};

class HandleTable {
 public:
  HANDLE Add(std::shared_ptr<Semaphore> object) {
    std::lock_guard lock(mutex_);
    // Values are never reused, so a stale handle cannot reach a newer object.
    nextValue_ += 4;
    objects_.emplace(nextValue_, std::move(object));
    return reinterpret_cast<HANDLE>(nextValue_);
  }

  std::shared_ptr<Semaphore> Find(HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == objects_.end() ? nullptr : it->second;
  }

  std::shared_ptr<Semaphore> Remove(HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<Semaphore> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  std::mutex mutex_;
  std::uintptr_t nextValue_ = 0x100;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Semaphore>> objects_;
};

HandleTable& Table() {
  // Never destroyed: objects with static lifetime may close their handles during exit.
  static HandleTable* const table = new HandleTable;
  return *table;
}

}  // namespace

HANDLE CreateSemaphore(LONG initialCount, LONG maximumCount) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Table().Add(std::make_shared<Semaphore>(initialCount, maximumCount));
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // The shared_ptr keeps the object alive while this wait runs, even if it is closed.
  const std::shared_ptr<Semaphore> object = Table().Find(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock lock(object->mutex);
  const auto ready = [&] { return object->closed || object->count > 0; };
  if (milliseconds == INFINITE) {
    object->available.wait(lock, ready);
  } else if (!object->available.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return WAIT_TIMEOUT;
  }
  if (object->closed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  --object->count;
  return WAIT_OBJECT_0;
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LONG* previousCount) {
  const std::shared_ptr<Semaphore> object = Table().Find(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard lock(object->mutex);
    if (object->closed) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (static_cast<std::int64_t>(object->count) + releaseCount > object->maximum) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    if (previousCount) *previousCount = object->count;
    object->count += releaseCount;
  }
  if (releaseCount == 1) {
    object->available.notify_one();
  } else {
    object->available.notify_all();
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  const std::shared_ptr<Semaphore> object = Table().Remove(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard lock(object->mutex);
    object->closed = true;
  }
  object->available.notify_all();
  return TRUE;
}

}  // namespace platform
