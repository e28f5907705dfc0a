/*
 * Keeps a map of client names with their users and drops a name, telling the handler, on whichever
 * comes first: the bus's signal or Add's own check finding it gone.
 */
#include "services/frame/BusClients.h"

#include <sdbus-c++/sdbus-c++.h>

namespace svcframe {

namespace {
constexpr const char* kBusInterface = "org.freedesktop.DBus";
}

BusClients::BusClients(sdbus::IConnection& connection)
    : bus_(sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus")) {
  bus_->uponSignal("NameOwnerChanged")
      .onInterface(kBusInterface)
      .call([this](const std::string& name, const std::string&, const std::string& newOwner) {
        if (newOwner.empty()) Gone(name);
      });
  bus_->finishRegistration();
}

BusClients::~BusClients() = default;

void BusClients::Add(const std::string& uniqueName, std::optional<uid_t> uid) {
  if (uniqueName.empty()) return;
  const auto [entry, added] = names_.try_emplace(uniqueName, uid);
  if (!added) {
    // A repeat call may fill in or replace the user, but one without a uid does not erase it.
    if (uid) entry->second = uid;
    return;
  }
  // It may have left between its call and now; its NameOwnerChanged is then already past.
  bool present = false;
  try {
    bus_->callMethod("NameHasOwner").onInterface(kBusInterface).withArguments(uniqueName).storeResultsTo(present);
  } catch (const sdbus::Error&) {
    present = true;  // cannot tell; the signal will still say when it leaves
  }
  if (!present) Gone(uniqueName);
}

std::set<std::string> BusClients::NamesOf(const std::function<bool(std::optional<uid_t>)>& entitled) const {
  std::set<std::string> names;
  for (const auto& [name, uid] : names_)
    if (entitled(uid)) names.insert(name);
  return names;
}

void BusClients::Gone(const std::string& name) {
  // The name is erased before the handler runs and reported only if it was there, so signals about
  // strangers are ignored and a departure seen twice is reported once.
  if (names_.erase(name) == 0) return;
  if (onGone_) onGone_(name);
}

}  // namespace svcframe
