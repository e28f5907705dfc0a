// An owned listing of a host folder, closed once.
#pragma once

#include <dirent.h>

#include <cerrno>

#include "platform/posix/unique_fd.h"

namespace platform {

struct DirTraits {
  using Value = DIR*;
  static bool Valid(DIR* dir) noexcept { return dir != nullptr; }
  static DIR* Empty() noexcept { return nullptr; }
  static bool Close(DIR* dir) noexcept { return ::closedir(dir) == 0; }
};

using UniqueDir = UniqueResource<DirTraits>;

// The listing of an open folder, which then owns its descriptor; empty (the descriptor
// closed, errno kept from the failed call) when it cannot be listed.
inline UniqueDir ListingOf(UniqueFd fd) noexcept {
  UniqueDir dir(::fdopendir(fd.get()));
  if (dir) {
    static_cast<void>(fd.release());  // closedir closes it now
  } else {
    const int error = errno;
    fd.reset();
    errno = error;
  }
  return dir;
}

}  // namespace platform
