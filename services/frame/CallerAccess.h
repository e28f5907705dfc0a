// Who may call a service and receive its signals: root, the service's own user, and the
// members of one configured group. The bus reports each caller's credentials; the group
// is looked up at every call, so a user added to it (or the group made) counts at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/caller_access.h"

namespace svcframe {

// The group whose members may use the services.
inline constexpr const char* kServiceGroup = "harrowind";
// D-Bus error name of a refused call.
inline constexpr const char* kAccessDeniedError = "org.freedesktop.DBus.Error.AccessDenied";

struct CallerCredentials {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::vector<gid_t> supplementaryGids;
  pid_t pid = 0;  // 0: the bus did not say
};

// Why the bus has not named the caller well enough to be served (its user or its process
// unknown: a process in a pid namespace the bus cannot see is reported as pid 0); empty
// when it has.
std::string_view Unidentified(const CallerCredentials& caller);

// A caller's credentials from what the bus driver reports for its connection
// (GetConnectionCredentials: UnixUserID, ProcessID, UnixGroupIDs; each absent when not
// given). The primary group, which the bus does not single out, is asked of
// primaryGroupOf(pid, uid); without it the groups are left to the group database.
struct ReportedCredentials {
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> pid;
  std::optional<std::vector<std::uint32_t>> groups;
};
CallerCredentials CredentialsOf(const ReportedCredentials& reported,
                                const std::function<std::optional<gid_t>(pid_t, uid_t)>& primaryGroupOf);

// The group database, asked afresh at each call; tests give a table.
struct GroupDirectory {
  // The id of a group by name; none when there is no such group.
  std::function<std::optional<gid_t>(const std::string& name)> groupId;
  // The groups the database gives a user (its primary group among them); empty for an
  // unknown user.
  std::function<std::vector<gid_t>(uid_t uid)> groupsOfUser;
};
// The system's database (NSS).
GroupDirectory SystemGroups();

class CallerPolicy {
 public:
  CallerPolicy(uid_t serviceUid, std::string groupName = kServiceGroup, GroupDirectory directory = SystemGroups());
  // The policy of this process: its effective user and the group named kServiceGroup.
  static CallerPolicy ForThisProcess();

  // Root or the service's own user: acts with the service's own rights.
  bool Privileged(const CallerCredentials& caller) const;
  // Privileged, or a member of the group now: in the group database, or among the groups
  // the bus reports for the caller's process.
  bool Allows(const CallerCredentials& caller) const;
  // The caller's user and groups for acting on its behalf: the groups as the bus reports
  // them, else as the database gives them.
  platform::CallerIdentity IdentityOf(const CallerCredentials& caller) const;

 private:
  uid_t serviceUid_;
  std::string groupName_;
  GroupDirectory directory_;
};

// The groups the system's database gives a user (its primary group among them); empty
// for an unknown user.
std::vector<gid_t> GroupsOfUser(uid_t uid);

// The id of a group by name; none when there is no such group.
std::optional<gid_t> GroupId(const std::string& name);

// The home folder the system's database gives a user; none for an unknown user.
std::optional<std::string> HomeOfUser(uid_t uid);

using platform::ProcessGroup;
using platform::ProcessOwner;

}  // namespace svcframe
