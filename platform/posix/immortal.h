// A process-wide table that is built on first use and never destroyed, so objects with
// static lifetime may still use it while the process exits. It lives in static storage,
// not on the heap: a library that holds one can be unloaded without leaking it.
#pragma once

#include <new>

namespace platform {

template <typename T>
T& Immortal() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const object = new (storage) T();
  return *object;
}

}  // namespace platform
