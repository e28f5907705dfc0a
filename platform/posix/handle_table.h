// The process's table of kernel objects behind handles.
#pragma once

#include <memory>

#include "platform/win_types.h"

namespace platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Called once when the handle is closed; waits and users still holding the object
  // through a shared_ptr see it closed.
  virtual void OnClose() {}
};

// An object WaitForSingleObject can wait on besides a semaphore (a started program).
class Waitable {
 public:
  virtual ~Waitable() = default;
  // WAIT_OBJECT_0 or WAIT_TIMEOUT (INFINITE waits without limit).
  virtual DWORD Wait(DWORD milliseconds) = 0;
};

// Values are never reused, so a stale handle cannot reach a newer object.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);

// The object behind a handle when it is of type T, else null.
template <typename T>
std::shared_ptr<T> FindHandleOf(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(FindHandle(handle));
}

}  // namespace platform
