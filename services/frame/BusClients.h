// The clients a service serves: the unique bus names that called it, with the user the bus
// gave for each, each forgotten when it leaves the bus (the bus's NameOwnerChanged). Used on
// the loop thread only.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace sdbus {
class IConnection;
class IProxy;
}  // namespace sdbus

namespace svcframe {

class BusClients {
 public:
  explicit BusClients(sdbus::IConnection& connection);
  ~BusClients();

  // Remembers a caller; one that has already left is reported gone at once.
  void Add(const std::string& uniqueName, std::optional<uid_t> uid = std::nullopt);
  bool Empty() const { return names_.empty(); }
  // The remembered names whose user the predicate accepts (a name added without one is
  // passed std::nullopt): the destinations of a signal meant for some users only.
  std::set<std::string> NamesOf(const std::function<bool(std::optional<uid_t>)>& entitled) const;
  // Called on the loop thread with each remembered name that leaves the bus.
  void OnGone(std::function<void(const std::string&)> handler) { onGone_ = std::move(handler); }

 private:
  void Gone(const std::string& name);

  std::unique_ptr<sdbus::IProxy> bus_;
  std::map<std::string, std::optional<uid_t>> names_;
  std::function<void(const std::string&)> onGone_;
};

}  // namespace svcframe
