// Storage for the traces one results document reads back: taken in large blocks and
// given back all at once, instead of one heap block per trace. Every threat entry that
// holds a trace from it shares it, so it lives as long as the last of them.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/threat/Trace.h"

class TraceArena {
 public:
  TraceArena() = default;
  ~TraceArena();
  TraceArena(const TraceArena&) = delete;
  TraceArena& operator=(const TraceArena&) = delete;

  // Room for size bytes at align; throws std::bad_alloc.
  void* Allocate(std::size_t size, std::size_t align);
  // The room of a destroyed object: given back when it is the last one handed out, so
  // that a trace dropped at once (a duplicate, or one that could not be read) costs
  // nothing. Under the address sanitizer any later use of it is reported.
  void Release(void* room, std::size_t size);

 private:
  struct Block {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size = 0;
  };
  std::vector<Block> blocks_;
  std::byte* next_ = nullptr;
  std::byte* last_ = nullptr;
  std::size_t left_ = 0;
  std::size_t blockSize_ = 0;
};

// How a held trace goes: destroyed and freed, or, made in an arena, destroyed and its
// room left to the arena.
struct TraceRelease {
  TraceArena* arena = nullptr;
  std::size_t size = 0;
  TraceRelease() = default;
  TraceRelease(TraceArena* from, std::size_t bytes) : arena(from), size(bytes) {}
  // A trace owned the ordinary way becomes a held one as it is.
  template <typename T>
  requires std::is_convertible_v<T*, Trace*> TraceRelease(std::default_delete<T>) {}  // NOLINT

  void operator()(Trace* trace) const noexcept {
    if (arena == nullptr) {
      delete trace;
      return;
    }
    trace->~Trace();
    arena->Release(trace, size);
  }
};
using TracePtr = std::unique_ptr<Trace, TraceRelease>;

// A default T made in arena.
template <typename T>
TracePtr MakeTraceIn(TraceArena& arena) {
  void* room = arena.Allocate(sizeof(T), alignof(T));
  try {
    return TracePtr(new (room) T(), TraceRelease(&arena, sizeof(T)));
  } catch (...) {
    arena.Release(room, sizeof(T));
    throw;
  }
}

// A trace made in an arena, with the arena that must outlive it: the caller's handle,
// copied only by a set that does not hold the arena yet (a reader hands on thousands of
// traces of one arena). It lives through the call it is given to.
struct ArenaTrace {
  TracePtr trace;
  const std::shared_ptr<TraceArena>& arena;
};
