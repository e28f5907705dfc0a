#include "services/frame/CallerAccess.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>

namespace svcframe {

namespace {

bool Contains(const std::vector<gid_t>& groups, gid_t group) {
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace

std::string_view Unidentified(const CallerCredentials& caller) {
  if (caller.uid == static_cast<uid_t>(-1)) return "the bus does not say which user it is";
  if (caller.pid <= 0) return "the bus does not say which process it is";
  return {};
}

CallerCredentials CredentialsOf(const ReportedCredentials& reported,
                                const std::function<std::optional<gid_t>(pid_t, uid_t)>& primaryGroupOf) {
  CallerCredentials caller;
  if (reported.uid && *reported.uid != static_cast<std::uint32_t>(-1)) caller.uid = *reported.uid;
  // A pid the bus cannot see is 0; one beyond pid_t is no pid either.
  if (reported.pid && *reported.pid <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()))
    caller.pid = static_cast<pid_t>(*reported.pid);
  if (!Unidentified(caller).empty() || !reported.groups || !primaryGroupOf) return caller;
  // Without the primary group the groups alone would not say whom to act as.
  const std::optional<gid_t> primary = primaryGroupOf(caller.pid, caller.uid);
  if (!primary) return caller;
  caller.gid = *primary;
  caller.supplementaryGids.assign(reported.groups->begin(), reported.groups->end());
  return caller;
}

GroupDirectory SystemGroups() { return GroupDirectory{&GroupId, &GroupsOfUser}; }

CallerPolicy::CallerPolicy(uid_t serviceUid, std::string groupName, GroupDirectory directory)
    : serviceUid_(serviceUid), groupName_(std::move(groupName)), directory_(std::move(directory)) {}

CallerPolicy CallerPolicy::ForThisProcess() { return CallerPolicy(geteuid()); }

bool CallerPolicy::Privileged(const CallerCredentials& caller) const {
  return caller.uid != static_cast<uid_t>(-1) && (caller.uid == 0 || caller.uid == serviceUid_);
}

bool CallerPolicy::Allows(const CallerCredentials& caller) const {
  if (caller.uid == static_cast<uid_t>(-1)) return false;  // the bus did not say who it is
  if (Privileged(caller)) return true;
  const std::optional<gid_t> group = directory_.groupId ? directory_.groupId(groupName_) : std::nullopt;
  if (!group) return false;
  if (caller.gid == *group || Contains(caller.supplementaryGids, *group)) return true;
  return directory_.groupsOfUser && Contains(directory_.groupsOfUser(caller.uid), *group);
}

platform::CallerIdentity CallerPolicy::IdentityOf(const CallerCredentials& caller) const {
  platform::CallerIdentity identity;
  identity.uid = caller.uid;
  if (caller.gid != static_cast<gid_t>(-1)) {
    identity.gid = caller.gid;
    identity.groups.assign(caller.supplementaryGids.begin(), caller.supplementaryGids.end());
    return identity;
  }
  const std::vector<gid_t> groups =
      directory_.groupsOfUser ? directory_.groupsOfUser(caller.uid) : std::vector<gid_t>{};
  // Nothing known of its groups: the caller gets those of nobody's group alone.
  identity.gid = groups.empty() ? static_cast<gid_t>(65534) : groups.front();
  identity.groups.assign(groups.begin(), groups.end());
  return identity;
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
  // The primary group first.
  auto primary = std::find(groups.begin(), groups.end(), found->pw_gid);
  if (primary != groups.end()) std::rotate(groups.begin(), primary, primary + 1);
  return groups;
}

std::optional<std::string> HomeOfUser(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return std::nullopt;
  return std::string(found->pw_dir);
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
