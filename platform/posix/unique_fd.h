// An owned descriptor of the host, closed once.
#pragma once

#include <unistd.h>

#include "platform/unique_handle.h"

namespace platform {

struct FdTraits {
  using Value = int;
  static bool Valid(int fd) noexcept { return fd >= 0; }
  static int Empty() noexcept { return -1; }
  static bool Close(int fd) noexcept { return ::close(fd) == 0; }
};

using UniqueFd = UniqueResource<FdTraits>;

}  // namespace platform
