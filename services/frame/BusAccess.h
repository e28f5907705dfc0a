// The caller check of every method: the caller's credentials as the bus reports them,
// against the service's policy. A refused call gets the bus's AccessDenied error and one
// line in the system log.
#pragma once

#include <string>
#include <string_view>

#include "services/frame/CallerAccess.h"

namespace sdbus {
class IObject;
}

namespace svcframe {

struct ServiceContext;

// A caller the policy allowed.
struct Caller {
  std::string sender;  // its unique bus name
  CallerCredentials credentials;
  bool privileged = false;            // root or the service's own user
  platform::CallerIdentity identity;  // its user and groups, for acting on its behalf
};

// The caller of the call being served on the object, after the check; throws
// sdbus::Error (AccessDenied) for a caller the policy refuses, or whose user or process
// the bus does not give. Asks the bus driver once; call it on the loop thread.
Caller IdentifyCaller(const sdbus::IObject& object, const CallerPolicy& policy);
// The same, answering only its bus name.
std::string RequireAllowedCaller(const sdbus::IObject& object, const CallerPolicy& policy);

// An allowed caller that is privileged or that the authority grants the action (asked
// with interaction allowed); throws AccessDenied otherwise. method names the call in the
// log line of a refusal.
Caller RequireAuthorised(const sdbus::IObject& object, ServiceContext& context, std::string_view action,
                         std::string_view method);
// Whether an allowed caller is privileged or granted the action; interactive as
// IAuthority::Grants says.
bool Authorised(ServiceContext& context, const Caller& caller, std::string_view action, bool interactive);

// The AccessDenied error a method throws after logging why.
[[noreturn]] void Deny(std::string_view method, const Caller& caller, std::string_view why);
// Another error of a refused or failed call, thrown after the same one log line.
[[noreturn]] void Refuse(std::string_view method, const Caller& caller, const char* error, std::string_view why);
// The one log line of a refused or failed call: the method, the caller (uid) and why.
void LogRefusal(std::string_view method, const Caller& caller, std::string_view why);
// The caller as log lines name it: "uid 1000, pid 4242".
std::string CallerText(const Caller& caller);

}  // namespace svcframe
