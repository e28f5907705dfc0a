#include "bench/PrivateMounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>

namespace {

bool EnterPrivateNamespace() {
  static const bool entered =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return entered;
}

}  // namespace

bool MountPrivateFolder(const std::string& folder) {
  std::filesystem::create_directories(folder);
  return EnterPrivateNamespace() && mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") == 0;
}

void UnmountPrivateFolder(const std::string& folder) { umount2(folder.c_str(), MNT_DETACH); }
