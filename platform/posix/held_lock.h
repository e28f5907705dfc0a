// A lock held through an open file: the handle's object keeps the descriptor, and closing
// the handle (or the object's end) closes it, which releases the lock.
#pragma once

#include <unistd.h>

#include <memory>

#include "platform/posix/handle_table.h"

namespace platform {

class HeldLock : public KernelObject {
 public:
  explicit HeldLock(int fd) : fd_(fd) {}
  ~HeldLock() override { Release(); }
  void OnClose() override { Release(); }

 private:
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_;
};

// The handle of a lock held on fd; fd is closed when the object cannot be made.
inline HANDLE AddHeldLock(int fd) {
  std::shared_ptr<HeldLock> lock;
  try {
    lock = std::make_shared<HeldLock>(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return AddHandle(std::move(lock));
}

}  // namespace platform
