#include "services/frame/BusAccess.h"

#include <sdbus-c++/sdbus-c++.h>

#include "platform/debug_output.h"
#include "services/frame/Authority.h"
#include "services/frame/ServiceHost.h"

namespace svcframe {

namespace {

CallerCredentials CredentialsOf(const sdbus::Message& message) {
  CallerCredentials caller;
  try {
    caller.uid = message.getCredsUid();
  } catch (const sdbus::Error&) {
    caller.uid = static_cast<uid_t>(-1);  // unknown: refused
  }
  try {
    caller.pid = message.getCredsPid();
  } catch (const sdbus::Error&) {
    caller.pid = 0;
  }
  // Not every bus reports groups; the policy then asks the group database.
  try {
    caller.gid = message.getCredsGid();
    caller.supplementaryGids = message.getCredsSupplementaryGids();
  } catch (const sdbus::Error&) {
    caller.gid = static_cast<gid_t>(-1);
    caller.supplementaryGids.clear();
  }
  return caller;
}

}  // namespace

Caller IdentifyCaller(const sdbus::IObject& object, const CallerPolicy& policy) {
  const sdbus::Message* message = object.getCurrentlyProcessedMessage();
  Caller caller;
  if (message != nullptr) {
    caller.sender = message->getSender();
    caller.credentials = CredentialsOf(*message);
  }
  if (!policy.Allows(caller.credentials)) {
    const std::string who = caller.sender + " (uid " + std::to_string(caller.credentials.uid) + ")";
    platform::ReportSystemEvent(platform::SystemEventLevel::kWarning, "Refused a call from " + who);
    throw sdbus::Error(kAccessDeniedError, "The caller may not use this service");
  }
  caller.privileged = policy.Privileged(caller.credentials);
  caller.identity = policy.IdentityOf(caller.credentials);
  return caller;
}

std::string RequireAllowedCaller(const sdbus::IObject& object, const CallerPolicy& policy) {
  return IdentifyCaller(object, policy).sender;
}

bool Authorised(ServiceContext& context, const Caller& caller, std::string_view action, bool interactive) {
  if (caller.privileged) return true;
  return context.authority != nullptr && context.authority->Grants(caller.sender, action, interactive);
}

Caller RequireAuthorised(const sdbus::IObject& object, ServiceContext& context, std::string_view action,
                         std::string_view method) {
  Caller caller = IdentifyCaller(object, context.policy);
  if (!Authorised(context, caller, action, true)) Deny(method, caller, "needs root or " + std::string(action));
  return caller;
}

void Deny(std::string_view method, const Caller& caller, std::string_view why) {
  platform::ReportSystemEvent(platform::SystemEventLevel::kWarning,
                              "Refused " + std::string(method) + " to " + caller.sender + " (uid " +
                                  std::to_string(caller.credentials.uid) + "): " + std::string(why));
  throw sdbus::Error(kAccessDeniedError, std::string(method) + ": " + std::string(why));
}

std::string CallerText(const Caller& caller) {
  return "uid " + std::to_string(caller.credentials.uid) + ", pid " + std::to_string(caller.credentials.pid);
}

}  // namespace svcframe
