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

// The fields of a line, split at single spaces only: the kernel escapes every space, tab,
// newline and backslash of a path, but no other character (a carriage return stays as it
// is, and is a name's like any other).
std::vector<std::string> FieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  for (std::size_t at = 0; at <= line.size();) {
    std::size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) fields.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

// The value of a file system's option (subvol=/@rootfs), unescaped; "" when it has none.
std::string OptionOf(const std::string& options, std::string_view name) {
  std::istringstream list(options);
  for (std::string option; std::getline(list, option, ',');) {
    if (option.size() > name.size() && option.compare(0, name.size(), name) == 0 && option[name.size()] == '=')
      return Unescaped(option.substr(name.size() + 1));
  }
  return {};
}

// The mount shows its file system's own root: "/", or the root of the btrfs subvolume it
// was mounted by (subvol=), which is the file system as the installer lays it out. A folder
// bound from elsewhere shows neither.
bool ShowsItsRoot(const std::string& root, const std::string& type, const std::string& options) {
  if (root == "/") return true;
  return type == "btrfs" && !OptionOf(options, "subvol").empty() && OptionOf(options, "subvol") == root;
}

}  // namespace

std::vector<ApMount> ApMountsBelow(std::istream& table, const std::string& folder) {
  std::vector<ApMount> mounts;
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  for (std::string line; std::getline(table, line);) {
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    const std::vector<std::string> fields = FieldsOf(line);
    if (fields.size() < 5) continue;
    std::size_t dash = 5;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 1 >= fields.size()) continue;
    const std::string& type = fields[dash + 1];
    const std::string options = dash + 3 < fields.size() ? fields[dash + 3] : std::string();
    const std::string root = Unescaped(fields[3]);
    const std::string path = Unescaped(fields[4]);
    const bool whole = ShowsItsRoot(root, type, options);
    const std::string source = dash + 2 < fields.size() ? Unescaped(fields[dash + 2]) : std::string();
    if (path == base) {
      mounts.push_back({"", type, path, whole, options, fields[2], whole && root != "/", source});
    } else if (base == "/" ? path.size() > 1 && path[0] == '/'
                           : path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
                                 path[base.size()] == '/') {
      mounts.push_back({path.substr(base == "/" ? 1 : base.size() + 1), type, path, whole, options, fields[2],
                        whole && root != "/", source});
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

// A mount below /dev or /run, not the folder itself: whoever owns its top folder, a folder
// below it may be anyone's to write (a 1777 one), and a user keeps and runs programs there
// as anywhere.
bool BelowRunTimeFolder(const std::string& point) {
  for (const std::string_view folder : {"/dev/", "/run/"}) {
    if (point.size() > folder.size() && point.compare(0, folder.size(), folder) == 0) return true;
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
         (!InSystemFolder(mount.point) || owner == ApMountOwner::kUser || BelowRunTimeFolder(mount.point));
}

bool ApUnwatchedBelow(const ApMount& mount, ApMountOwner owner) {
  return !mount.below.empty() && mount.whole && !ApHoldsFiles(mount.type) && !KernelOwn(mount.type) &&
         (!InSystemFolder(mount.point) || owner == ApMountOwner::kUser);
}

}  // namespace qdapifsm
