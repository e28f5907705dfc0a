// Clone when memory runs out. This program replaces the global allocator so that one
// chosen allocation fails; it is kept apart from the other tests for that reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "engine/threat/FolderTrace.h"
#include "engine/threat/HookTraces.h"
#include "platform/errors.h"

namespace {
bool failNextAllocation = false;
}  // namespace

void* operator new(std::size_t size) {
  if (failNextAllocation) {
    failNextAllocation = false;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// The replacement new above takes its memory from malloc, so free is the match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

TEST(CloneFailureTest, OutOfMemoryGivesNullAndLastError8) {
  FolderTrace folder;
  folder.key = "C:\\EVIL";
  HookSSDTTrace hook;
  RootkitHookItem item{};
  item.targetFunctionAddress = 0x80500000u;
  ASSERT_TRUE(hook.Init(QDRE_ITEM_HOOK_SSDT, &item));
  for (const Trace* trace : {static_cast<const Trace*>(&folder), static_cast<const Trace*>(&hook)}) {
    platform::SetLastError(0);
    failNextAllocation = true;
    const std::unique_ptr<Trace> copy = trace->Clone();
    failNextAllocation = false;
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(platform::GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace
