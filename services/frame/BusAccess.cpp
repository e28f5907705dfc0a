#include "services/frame/BusAccess.h"

#include <sdbus-c++/sdbus-c++.h>

#include "platform/debug_output.h"

namespace svcframe {

std::string RequireAllowedCaller(const sdbus::IObject& object, const CallerPolicy& policy) {
  const sdbus::Message* message = object.getCurrentlyProcessedMessage();
  CallerCredentials caller;
  std::string sender;
  if (message != nullptr) {
    sender = message->getSender();
    try {
      caller.uid = message->getCredsUid();
    } catch (const sdbus::Error&) {
      caller.uid = static_cast<uid_t>(-1);  // unknown: refused
    }
    // Not every bus reports groups; then the user's groups from the system's database.
    try {
      caller.gid = message->getCredsGid();
      caller.supplementaryGids = message->getCredsSupplementaryGids();
    } catch (const sdbus::Error&) {
      caller.supplementaryGids = GroupsOfUser(caller.uid);
    }
  }
  if (!policy.Allows(caller)) {
    platform::OutputDebugString("Refused a call from " + sender + " (uid " + std::to_string(caller.uid) + ")");
    throw sdbus::Error(kAccessDeniedError, "The caller may not use this service");
  }
  return sender;
}

}  // namespace svcframe
