#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdlib>

#include "platform/errors.h"
#include "platform/posix/faults.h"

namespace platform {

void* HeapAlloc(std::size_t bytes) {
  if (Faulted("HeapAlloc")) return nullptr;
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

void* HeapAllocHuge(std::size_t& bytes) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (Faulted("HeapAlloc")) return nullptr;
  const std::size_t rounded = bytes <= kHugePage ? kHugePage : (bytes + kHugePage - 1) / kHugePage * kHugePage;
  if (rounded < bytes) {  // the rounding wrapped
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* block = std::aligned_alloc(kHugePage, rounded);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Only a hint: without huge pages the buffer is ordinary pages, as it would be anyway.
  ::madvise(block, rounded, MADV_HUGEPAGE);
  bytes = rounded;
  return block;
}

void HeapFree(void* block) { std::free(block); }

BOOL EmptyWorkingSet() { return malloc_trim(0) != 0 ? TRUE : FALSE; }

}  // namespace platform
