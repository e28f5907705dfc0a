// Who may call a service and receive its signals: root, the service's own user, and the
// members of one configured group. The bus reports each caller's credentials; the group
// is looked up at every call, so a user added to it (or the group made) counts at once.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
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

// The real user of a running process (procfs); none when it has gone or cannot be read.
std::optional<uid_t> ProcessOwner(pid_t pid);

}  // namespace svcframe
