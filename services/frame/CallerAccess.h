// Who may call a service and receive its signals: root, the service's own user, and the
// members of one configured group. The bus reports each caller's credentials.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace svcframe {

// The group whose members may use the services.
inline constexpr const char* kServiceGroup = "harrowind";
// D-Bus error name of a refused call.
inline constexpr const char* kAccessDeniedError = "org.freedesktop.DBus.Error.AccessDenied";

struct CallerCredentials {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::vector<gid_t> supplementaryGids;
};

class CallerPolicy {
 public:
  // group: the configured group's id, none when the group does not exist.
  CallerPolicy(uid_t serviceUid, std::optional<gid_t> group) : serviceUid_(serviceUid), group_(group) {}
  // The policy of this process: its effective user and the group named kServiceGroup.
  static CallerPolicy ForThisProcess();

  bool Allows(const CallerCredentials& caller) const;

 private:
  uid_t serviceUid_;
  std::optional<gid_t> group_;
};

// The groups the system's database gives a user (its primary group among them); empty
// for an unknown user.
std::vector<gid_t> GroupsOfUser(uid_t uid);

// The id of a group by name; none when there is no such group.
std::optional<gid_t> GroupId(const std::string& name);

}  // namespace svcframe
