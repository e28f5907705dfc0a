// Follows the scan service's process on the bus: the owner of its well-known name (which
// only root may own on the system bus) and that owner's process id as the bus knows it,
// told again whenever the name changes hands. Used on the loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sdbus {
class IConnection;
class IProxy;
}  // namespace sdbus

namespace apsvc {

class ScanServiceWatch {
 public:
  // changed receives the owner's process id, 0 while nobody owns the name; it is called
  // once at once with the present owner.
  ScanServiceWatch(sdbus::IConnection& connection, std::string busName, std::function<void(std::uint32_t)> changed);
  ~ScanServiceWatch();

 private:
  std::uint32_t PidOf(const std::string& owner);

  std::string busName_;
  std::function<void(std::uint32_t)> changed_;
  std::unique_ptr<sdbus::IProxy> bus_;
};

}  // namespace apsvc
