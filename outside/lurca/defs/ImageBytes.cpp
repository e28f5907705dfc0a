#include "ImageBytes.h"

#include <sys/mman.h>

#include <cstdint>

namespace lurca {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this the huge page would hold more unused room than the image.
constexpr std::size_t kHugeFrom = std::size_t{512} << 10;

}  // namespace

void UnmapRoom::operator()(char* at) const { ::munmap(at, length); }

ImageBytes ImageBytes::Room(std::size_t size) {
  ImageBytes room;
  // A huge page must start on its own boundary: map one more and give back the ends.
  const std::size_t length = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* mapped = size < kHugeFrom
                     ? MAP_FAILED
                     : ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    room.text_.resize(size);
    return room;
  }
  char* const start = static_cast<char*>(mapped);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(start);
  const std::size_t before = (kHugePage - at % kHugePage) % kHugePage;
  char* const aligned = start + before;
  if (before > 0) ::munmap(start, before);
  ::munmap(aligned + length, kHugePage - before);
  // Only a hint: without huge pages the room is ordinary pages, as it would be anyway.
  ::madvise(aligned, length, MADV_HUGEPAGE);
  room.mapped_ = std::unique_ptr<char, UnmapRoom>(aligned, UnmapRoom{length});
  room.size_ = size;
  return room;
}

}  // namespace lurca
