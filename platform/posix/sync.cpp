// Semaphores as kernel objects behind handles (posix/handle_table.h); CloseHandle wakes
// and fails the waits still running.
#include "platform/sync.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/errors.h"
#include "platform/posix/handle_table.h"

namespace platform {
namespace {

// The mutex guards count and closed, while maximum never changes. Creation, waiting and releasing
// each check before they set or change count, so 0 <= count <= maximum holds throughout.
struct Semaphore : KernelObject {
  Semaphore(LONG initial, LONG limit) : count(initial), maximum(limit) {}

  // The flag is set under the mutex so that a waiter cannot test it, miss the change and then
  // sleep through the notification.
  void OnClose() override {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    available.notify_all();
  }

  std::mutex mutex;
  std::condition_variable available;
  LONG count;
  const LONG maximum;
  bool closed = false;  // set by CloseHandle; wakes and fails the waits still running
};

}  // namespace

HANDLE CreateSemaphore(LONG initialCount, LONG maximumCount) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return AddHandle(std::make_shared<Semaphore>(initialCount, maximumCount));
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // The shared_ptr keeps the object alive while this wait runs, even if it is closed.
  const std::shared_ptr<Semaphore> object = FindHandleOf<Semaphore>(handle);
  if (!object) {
    // Other kinds of waitable object bring their own Wait, so only a handle of neither kind is
    // reported as invalid.
    if (const std::shared_ptr<Waitable> other = FindHandleOf<Waitable>(handle)) return other->Wait(milliseconds);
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
  // Closing wins over a positive count: a waiter that wakes to both fails and takes nothing.
  if (object->closed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  --object->count;
  return WAIT_OBJECT_0;
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LONG* previousCount) {
  const std::shared_ptr<Semaphore> object = FindHandleOf<Semaphore>(handle);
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
    // The sum is widened because LONG could overflow, as with count 1 and a release of 2147483647.
    // A release is all or nothing: with count 2 and maximum 3, releasing 2 fails and leaves count
    // and *previousCount as they were.
    if (static_cast<std::int64_t>(object->count) + releaseCount > object->maximum) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    if (previousCount) *previousCount = object->count;
    object->count += releaseCount;
  }
  // One unit can satisfy only one waiter. After a larger release all wake, and those that find
  // count back at zero wait on.
  if (releaseCount == 1) {
    object->available.notify_one();
  } else {
    object->available.notify_all();
  }
  return TRUE;
}

}  // namespace platform
