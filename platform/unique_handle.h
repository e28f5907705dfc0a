// Owners for what the layer hands out: each closes its handle once, with the close that
// fits its kind, when it goes out of scope. Move-only; release() hands the handle on
// (to an out-parameter or an export) without closing it.
#pragma once

#include <utility>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/handles.h"
#include "platform/registry.h"

namespace platform {

template <typename Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() noexcept = default;
  explicit UniqueResource(Value value) noexcept : value_(value) {}
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { reset(); }

  Value get() const noexcept { return value_; }
  bool valid() const noexcept { return Traits::Valid(value_); }
  explicit operator bool() const noexcept { return valid(); }

  Value release() noexcept { return std::exchange(value_, Traits::Empty()); }
  void reset(Value value = Traits::Empty()) noexcept {
    const Value old = std::exchange(value_, value);
    if (Traits::Valid(old)) Traits::Close(old);
  }
  // Closes what is held and lends the slot to a call that opens into an out-parameter.
  Value* put() noexcept {
    reset();
    return &value_;
  }
  // Closes now, for callers that report a failed close; true when nothing was open.
  [[nodiscard]] bool close() noexcept {
    const Value old = release();
    return !Traits::Valid(old) || Traits::Close(old);
  }

 private:
  Value value_ = Traits::Empty();
};

struct HandleTraits {
  using Value = HANDLE;
  // The calls that fail return either of these, so neither is ever closed.
  static bool Valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static HANDLE Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static bool Close(HANDLE h) noexcept { return CloseHandle(h) != FALSE; }
};

struct FindTraits {
  using Value = HANDLE;
  static bool Valid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static HANDLE Empty() noexcept { return INVALID_HANDLE_VALUE; }
  static bool Close(HANDLE h) noexcept { return FindClose(h) != FALSE; }
};

struct KeyTraits {
  using Value = HKEY;
  static bool Valid(HKEY key) noexcept { return key != nullptr; }
  static HKEY Empty() noexcept { return nullptr; }
  static bool Close(HKEY key) noexcept { return RegCloseKey(key) == ERROR_SUCCESS; }
};

struct ViewTraits {
  using Value = const void*;
  static bool Valid(const void* view) noexcept { return view != nullptr; }
  static const void* Empty() noexcept { return nullptr; }
  static bool Close(const void* view) noexcept { return UnmapViewOfFile(view) != FALSE; }
};

// Kernel objects: files, folders, processes, events, mappings (CloseHandle).
using UniqueHandle = UniqueResource<HandleTraits>;
// Folder listings (FindClose).
using UniqueFind = UniqueResource<FindTraits>;
// Registry keys (RegCloseKey).
using UniqueKey = UniqueResource<KeyTraits>;
// Views of a mapping (UnmapViewOfFile).
using UniqueView = UniqueResource<ViewTraits>;

}  // namespace platform
