#include "drivers/qdapifsm/posix/ApMounts.h"

#include <set>
#include <sstream>
#include <string_view>

namespace qdapifsm {

namespace {

// A path of the table: space, tab, newline and backslash come as three octal digits.
std::string Unescaped(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const bool escape = field[i] == '\\' && field.size() - i > 3 &&
                        field.substr(i + 1, 3).find_first_not_of("01234567") == std::string::npos;
    if (escape) {
      text.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      text.push_back(field[i]);
    }
  }
  return text;
}

}  // namespace

std::vector<ApMount> ApMountsBelow(std::istream& table, const std::string& folder) {
  std::vector<ApMount> mounts;
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  for (std::string line; std::getline(table, line);) {
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    std::string field, type;
    while (fields >> field && field != "-") {
    }
    if (field != "-" || !(fields >> type)) continue;
    std::string source, options;
    fields >> source >> options;
    const std::string path = Unescaped(point);
    if (path == base) {
      mounts.push_back({"", type, path, root == "/", options});
    } else if (base == "/" ? path.size() > 1 && path[0] == '/'
                           : path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
                                 path[base.size()] == '/') {
      mounts.push_back({path.substr(base == "/" ? 1 : base.size() + 1), type, path, root == "/", options});
    }
  }
  return mounts;
}

bool ApHoldsFiles(const std::string& type) {
  static const std::set<std::string> kTypes = {"ext2", "ext3",  "ext4",  "xfs",   "btrfs",   "tmpfs",  "overlay",
                                               "vfat", "exfat", "ntfs3", "f2fs",  "jfs",     "nilfs2", "hfsplus",
                                               "udf",  "zfs",   "ntfs",  "msdos", "reiserfs"};
  return kTypes.count(type) != 0;
}

namespace {

bool InSystemFolder(const std::string& point) {
  for (const std::string_view system : {"/dev", "/proc", "/sys", "/run"}) {
    if (point.compare(0, system.size(), system) == 0 && (point.size() == system.size() || point[system.size()] == '/'))
      return true;
  }
  return false;
}

// The kernel's own file systems: they hold no user's files.
bool KernelOwn(const std::string& type) {
  static const std::set<std::string> kTypes = {
      "proc",        "sysfs",      "devtmpfs",   "devpts", "cgroup",    "cgroup2", "mqueue",    "debugfs",
      "tracefs",     "securityfs", "pstore",     "bpf",    "configfs",  "fusectl", "hugetlbfs", "autofs",
      "binfmt_misc", "efivarfs",   "rpc_pipefs", "nsfs",   "selinuxfs", "nfsd",    "devfs",     "usbfs"};
  return kTypes.count(type) != 0;
}

}  // namespace

bool ApInSystemFolder(const ApMount& mount) { return InSystemFolder(mount.point); }

ApMountOwner ApOwnerFromOptions(const ApMount& mount) {
  std::istringstream options(mount.options);
  for (std::string option; std::getline(options, option, ',');) {
    if (option.rfind("user_id=", 0) == 0) return option == "user_id=0" ? ApMountOwner::kRoot : ApMountOwner::kUser;
  }
  return ApMountOwner::kUnknown;
}

bool ApUserRuntimeFolder(const ApMount& mount) {
  constexpr std::string_view kRuntime = "/run/user/";
  const std::string_view point = mount.point;
  return point.size() > kRuntime.size() && point.compare(0, kRuntime.size(), kRuntime) == 0 &&
         point.find_first_not_of("0123456789", kRuntime.size()) == std::string_view::npos;
}

bool ApWatchedBelow(const ApMount& mount, ApMountOwner owner) {
  return !mount.below.empty() && mount.whole && ApHoldsFiles(mount.type) &&
         (!InSystemFolder(mount.point) || owner == ApMountOwner::kUser);
}

bool ApUnwatchedBelow(const ApMount& mount, ApMountOwner owner) {
  return !mount.below.empty() && mount.whole && !ApHoldsFiles(mount.type) && !KernelOwn(mount.type) &&
         (!InSystemFolder(mount.point) || owner == ApMountOwner::kUser);
}

}  // namespace qdapifsm
