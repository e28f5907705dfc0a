#include "bench/PrivateMounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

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

std::vector<std::string> MountFolderOfFiles(const std::string& folder, int count, const std::string& text,
                                            bool& mounted) {
  mounted = MountPrivateFolder(folder) && mounted;
  std::vector<std::string> paths;
  // Names as users have them, not a counter: the verdict cache's key spreads a counter badly.
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%012llx.txt", static_cast<unsigned long long>((i + 1) * 0x9E3779B97F4A7C15ull));
    paths.push_back(folder + "/" + name);
    std::ofstream(paths.back()) << text;
  }
  return paths;
}
