/*
 * Turns the message being served into an identified Caller and decides what it may do.
 * IdentifyCaller takes the sender's bus name, has the bus driver report its credentials, and lets
 * it through only if they identify it and the policy allows it. RequireAuthorised adds a second
 * gate for one action: privileged callers pass, others depend on the context's authority. Refusals
 * are thrown as sdbus::Error after a warning in the system log, so a method that gets a Caller
 * back can go on.
 */
#include "services/frame/BusAccess.h"

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <memory>
#include <type_traits>

#include "platform/debug_output.h"
#include "services/frame/Authority.h"
#include "services/frame/ServiceHost.h"

namespace svcframe {

namespace {

// One question to the bus driver, in place of the message's own credential getters: those
// ask it once per field, and the pid getter aborts the process when the bus says 0 (a
// caller in a pid namespace the bus cannot see).
ReportedCredentials AskTheBus(sdbus::IConnection& connection, const std::string& sender) {
  ReportedCredentials reported;
  if (sender.empty()) return reported;
  std::map<std::string, sdbus::Variant> fields;
  try {
    const std::unique_ptr<sdbus::IProxy> bus =
        sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bus->callMethod("GetConnectionCredentials")
        .onInterface("org.freedesktop.DBus")
        .withArguments(sender)
        .storeResultsTo(fields);
  } catch (const sdbus::Error&) {
    return reported;  // nothing known: refused
  }
  // A field of another type than the bus's own is not known either.
  const auto read = [&fields](const char* name, auto& into) {
    // A field the bus left out keeps its initial state in reported, and so does one of the wrong
    // type: get throws and the catch drops just that field, while the others are still read.
    const auto found = fields.find(name);
    if (found == fields.end()) return;
    try {
      into = found->second.get<typename std::remove_reference_t<decltype(into)>::value_type>();
    } catch (const sdbus::Error&) {
    }
  };
  read("UnixUserID", reported.uid);
  read("ProcessID", reported.pid);
  read("UnixGroupIDs", reported.groups);
  return reported;
}

}  // namespace

Caller IdentifyCaller(const sdbus::IObject& object, const CallerPolicy& policy) {
  const sdbus::Message* message = object.getCurrentlyProcessedMessage();
  Caller caller;
  // With no message being processed the caller keeps its default credentials and still has to pass
  // both checks below.
  if (message != nullptr) {
    caller.sender = message->getSender();
    caller.credentials = CredentialsOf(AskTheBus(object.getConnection(), caller.sender), &ProcessGroup);
  }
  if (const std::string_view why = Unidentified(caller.credentials); !why.empty()) {
    platform::ReportSystemEvent(platform::SystemEventLevel::kWarning,
                                "Refused a call from " + caller.sender + ": " + std::string(why));
    throw sdbus::Error(kAccessDeniedError, "The caller may not use this service: " + std::string(why));
  }
  if (!policy.Allows(caller.credentials)) {
    // The uid goes to the system log only; the error sent back does not repeat it.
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
  // Root and the service's own user are settled here without asking, so they get through even when
  // no authority is set; for others a null authority means no.
  if (caller.privileged) return true;
  return context.authority != nullptr && context.authority->Grants(caller.sender, action, interactive);
}

Caller RequireAuthorised(const sdbus::IObject& object, ServiceContext& context, std::string_view action,
                         std::string_view method) {
  Caller caller = IdentifyCaller(object, context.policy);
  // Deny does not return, so the caller is handed back only once authorised. The true lets the
  // authority prompt the user, and the call may wait for that.
  if (!Authorised(context, caller, action, true)) Deny(method, caller, "needs root or " + std::string(action));
  return caller;
}

void LogRefusal(std::string_view method, const Caller& caller, std::string_view why) {
  platform::ReportSystemEvent(platform::SystemEventLevel::kWarning,
                              "Refused " + std::string(method) + " to " + caller.sender + " (uid " +
                                  std::to_string(caller.credentials.uid) + "): " + std::string(why));
}

void Refuse(std::string_view method, const Caller& caller, const char* error, std::string_view why) {
  // Logged first, because the throw ends the function.
  LogRefusal(method, caller, why);
  throw sdbus::Error(error, std::string(method) + ": " + std::string(why));
}

void Deny(std::string_view method, const Caller& caller, std::string_view why) {
  Refuse(method, caller, kAccessDeniedError, why);
}

std::string CallerText(const Caller& caller) {
  return "uid " + std::to_string(caller.credentials.uid) + ", pid " + std::to_string(caller.credentials.pid);
}

}  // namespace svcframe
