#include "platform/handles.h"

#include <cstdint>
#include <mutex>
#include <map>

#include "platform/errors.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/immortal.h"

namespace platform {

namespace {

class HandleTable {
 public:
  HANDLE Add(std::shared_ptr<KernelObject> object) {
    std::lock_guard lock(mutex_);
    nextValue_ += 4;
    objects_.emplace(nextValue_, std::move(object));
    return reinterpret_cast<HANDLE>(nextValue_);
  }

  std::shared_ptr<KernelObject> Find(HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == objects_.end() ? nullptr : it->second;
  }

  std::shared_ptr<KernelObject> Remove(HANDLE handle) {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<KernelObject> object = std::move(it->second);
    objects_.erase(it);
    // An empty table holds no memory: a library that is unloaded with every handle
    // closed leaves nothing behind (its table lives in its own static storage).
    if (objects_.empty()) decltype(objects_)().swap(objects_);
    return object;
  }

 private:
  std::mutex mutex_;
  std::uintptr_t nextValue_ = 0x100;
  // A node map: once every handle is closed it holds no memory, so a library that used
  // handles can be unloaded without leaving an allocation only its storage knew.
  std::map<std::uintptr_t, std::shared_ptr<KernelObject>> objects_;
};

HandleTable& Table() { return Immortal<HandleTable>(); }

}  // namespace

HANDLE AddHandle(std::shared_ptr<KernelObject> object) { return Table().Add(std::move(object)); }

std::shared_ptr<KernelObject> FindHandle(HANDLE handle) { return Table().Find(handle); }

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) { return Table().Remove(handle); }

BOOL CloseHandle(HANDLE handle) {
  const std::shared_ptr<KernelObject> object = RemoveHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->OnClose();
  return TRUE;
}

}  // namespace platform
