#include "services/frame/CallerAccess.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace svcframe {

CallerPolicy CallerPolicy::ForThisProcess() { return CallerPolicy(geteuid(), GroupId(kServiceGroup)); }

bool CallerPolicy::Allows(const CallerCredentials& caller) const {
  if (caller.uid == static_cast<uid_t>(-1)) return false;  // the bus did not say who it is
  if (caller.uid == 0 || caller.uid == serviceUid_) return true;
  if (!group_) return false;
  return caller.gid == *group_ ||
         std::find(caller.supplementaryGids.begin(), caller.supplementaryGids.end(), *group_) !=
             caller.supplementaryGids.end();
}

std::vector<gid_t> GroupsOfUser(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return {found->pw_gid};
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

std::optional<gid_t> GroupId(const std::string& name) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return found->gr_gid;
}

}  // namespace svcframe
