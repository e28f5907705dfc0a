// A member's bytes in memory: a buffer whose growth leaves the new bytes unset and moves
// the old ones by one copy. A buffer is sized for the read that fills it, and setting it
// first cost as much as the decompression's own writes. A vector with an allocator that
// skips the setting went byte by byte through its element calls, fine when optimised but
// seconds a large member in the unoptimised test builds.
//
// A buffer of kMappedMemberBytes or more is a mapping of its own, given back to the system
// when freed: from the heap, glibc kept what such buffers had held (its bound for mapping
// rises to the largest block freed), and a scan of /usr peaked 7 to 12 MB higher. The
// sanitizer builds take every buffer from the heap, where an overrun is caught.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "ContainerLimits.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LURCA_MEMBERS_FROM_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LURCA_MEMBERS_FROM_HEAP 1
#endif
#ifndef LURCA_MEMBERS_FROM_HEAP
#define LURCA_MEMBERS_FROM_HEAP 0
#endif

namespace lurca {

class MemberBuffer {
 public:
  MemberBuffer() = default;
  MemberBuffer(MemberBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  MemberBuffer& operator=(MemberBuffer&& other) noexcept {
    MemberBuffer(std::move(other)).swap(*this);
    return *this;
  }
  MemberBuffer(const MemberBuffer&) = delete;
  MemberBuffer& operator=(const MemberBuffer&) = delete;
  ~MemberBuffer() { Free(data_, capacity_); }

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }

  // Bytes past the old size are unset. Growing past the room at least doubles it, as a
  // vector's does, so that appends cost a copy of each byte a bounded number of times.
  void resize(std::size_t size) {
    if (size > capacity_) Move(std::max(size, size_ * 2));
    size_ = size;
  }
  void append(const void* bytes, std::size_t n) {
    const std::size_t at = size_;
    resize(size_ + n);
    if (n != 0) std::memcpy(data_ + at, bytes, n);
  }
  // The room stays for the next member.
  void clear() noexcept { size_ = 0; }
  void shrink_to_fit() {
    if (size_ == capacity_) return;
    if (size_ == 0) {
      Free(std::exchange(data_, nullptr), std::exchange(capacity_, 0));
      return;
    }
    Move(size_);
  }
  void swap(MemberBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  static bool Mapped([[maybe_unused]] std::size_t n) noexcept {
#if LURCA_MEMBERS_FROM_HEAP
    return false;
#else
    return n >= limits::kMappedMemberBytes;
#endif
  }
  static std::uint8_t* Allocate(std::size_t n) {
    void* p = nullptr;
    if (Mapped(n)) {
      p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
    } else {
      p = std::malloc(n);
      if (p == nullptr) throw std::bad_alloc();
    }
    return static_cast<std::uint8_t*>(p);
  }
  static void Free(std::uint8_t* p, std::size_t n) noexcept {
    if (p == nullptr) return;
    if (Mapped(n)) {
      ::munmap(p, n);
    } else {
      std::free(p);
    }
  }
  // To a room of exactly capacity bytes (at least the size), the bytes kept.
  void Move(std::size_t capacity) {
    std::uint8_t* const moved = Allocate(capacity);
    if (size_ != 0) std::memcpy(moved, data_, size_);
    Free(data_, capacity_);
    data_ = moved;
    capacity_ = capacity;
  }

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace lurca
