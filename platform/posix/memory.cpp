#include "platform/memory.h"

#include <malloc.h>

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

void HeapFree(void* block) { std::free(block); }

BOOL EmptyWorkingSet() { return malloc_trim(0) != 0 ? TRUE : FALSE; }

}  // namespace platform
