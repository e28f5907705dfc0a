// Memory from the process heap, in Win32 shape, for the large work buffers whose lack a
// caller must report rather than die of. Tests can make an allocation fail (operation
// "HeapAlloc", any path).
#pragma once

#include <cstddef>
#include <memory>

#include "platform/win_types.h"

namespace platform {

// Null with ERROR_NOT_ENOUGH_MEMORY when the heap cannot give the block.
void* HeapAlloc(std::size_t bytes);
void HeapFree(void* block);

// A reusable work buffer of at least `bytes`, rounded up to whole huge pages (2 MiB) and in
// them where the system gives them: its first use then faults once per 2 MiB rather than once
// a page, which on a virtual machine costs tens of microseconds each. `bytes` becomes the
// buffer's size. Null with ERROR_NOT_ENOUGH_MEMORY as HeapAlloc; freed by HeapFree.
void* HeapAllocHuge(std::size_t& bytes);

// EmptyWorkingSet of the current process: hands the heap's free pages back to the system,
// so that an idle service keeps little memory. FALSE when nothing could be given back.
BOOL EmptyWorkingSet();

struct HeapDeleter {
  void operator()(void* block) const { HeapFree(block); }
};
template <typename T>
using HeapBlock = std::unique_ptr<T[], HeapDeleter>;

// A block of count bytes, or null with the last error.
inline HeapBlock<unsigned char> HeapAllocBytes(std::size_t count) {
  return HeapBlock<unsigned char>(static_cast<unsigned char*>(HeapAlloc(count)));
}

}  // namespace platform
