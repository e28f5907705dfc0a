// The clients a service serves: the unique bus names that called it, each forgotten when
// it leaves the bus (the bus's NameOwnerChanged). Used on the loop thread only.
#pragma once

#include <functional>
#include <memory>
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
  void Add(const std::string& uniqueName);
  bool Empty() const { return names_.empty(); }
  // Called on the loop thread with each remembered name that leaves the bus.
  void OnGone(std::function<void(const std::string&)> handler) { onGone_ = std::move(handler); }

 private:
  void Gone(const std::string& name);

  std::unique_ptr<sdbus::IProxy> bus_;
  std::set<std::string> names_;
  std::function<void(const std::string&)> onGone_;
};

}  // namespace svcframe
