#include "engine/threat/TraceArena.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HW_TRACE_ARENA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HW_TRACE_ARENA_ASAN 1
#endif
#ifdef HW_TRACE_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Blocks grow from small (a document of a few traces) to this, in doublings.
constexpr std::size_t kFirstBlock = 4096;
constexpr std::size_t kLargestBlock = std::size_t{1} << 20;

void Poison([[maybe_unused]] const void* room, [[maybe_unused]] std::size_t size) {
#ifdef HW_TRACE_ARENA_ASAN
  ASAN_POISON_MEMORY_REGION(room, size);
#endif
}

void Unpoison([[maybe_unused]] const void* room, [[maybe_unused]] std::size_t size) {
#ifdef HW_TRACE_ARENA_ASAN
  ASAN_UNPOISON_MEMORY_REGION(room, size);
#endif
}

}  // namespace

TraceArena::~TraceArena() {
  for (const Block& block : blocks_) Unpoison(block.bytes.get(), block.size);
}

void* TraceArena::Allocate(std::size_t size, std::size_t align) {
  const auto address = reinterpret_cast<std::uintptr_t>(next_);
  const std::size_t pad = (align - address % align) % align;
  if (next_ == nullptr || pad > left_ || size > left_ - pad) {
    blockSize_ = std::min(blockSize_ == 0 ? kFirstBlock : 2 * blockSize_, kLargestBlock);
    const std::size_t wanted = std::max(blockSize_, size + align);
    Block block{std::make_unique_for_overwrite<std::byte[]>(wanted), wanted};
    blocks_.push_back(std::move(block));
    next_ = blocks_.back().bytes.get();
    left_ = wanted;
    // Room not handed out is never to be touched.
    Poison(next_, left_);
    return Allocate(size, align);
  }
  std::byte* const room = next_ + pad;
  next_ = room + size;
  left_ -= pad + size;
  last_ = room;
  Unpoison(room, size);
  return room;
}

void TraceArena::Release(void* room, std::size_t size) {
  if (room == nullptr) return;
  Poison(room, size);
  if (room != last_) return;
  left_ += static_cast<std::size_t>(next_ - last_);
  next_ = last_;
  last_ = nullptr;
}
