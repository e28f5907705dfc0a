// Whether a caller may do what goes beyond its own rights: the system's authorisation
// service (polkit) is asked about the caller's bus name and one of the actions in
// polkit/org.harrowind.policy. Where no authority answers, nothing is granted: only root
// (and the service's own user) may then do those things.
#pragma once

#include <string>
#include <string_view>

namespace svcframe {

// Stopping real-time protection.
inline constexpr const char* kActionStopProtection = "org.harrowind.stop-protection";
// Exempting processes from real-time protection.
inline constexpr const char* kActionExemptProcesses = "org.harrowind.exempt-processes";
// Saving protection settings that weaken what it watches or how it acts.
inline constexpr const char* kActionChangeProtection = "org.harrowind.change-protection";
// Running the recovery tools after a scan.
inline constexpr const char* kActionRunRecoveryTools = "org.harrowind.run-recovery-tools";
// Deleting quarantined objects for good.
inline constexpr const char* kActionDeleteQuarantine = "org.harrowind.delete-quarantine";
// Weakening machine-wide settings, schedules and options (the protection's own: above).
inline constexpr const char* kActionChangeSettings = "org.harrowind.change-settings";
// Applying a definitions file by hand, or holding back the updates.
inline constexpr const char* kActionApplyUpdate = "org.harrowind.apply-update";

class IAuthority {
 public:
  virtual ~IAuthority() = default;
  // Whether the caller behind busName (a unique name on the service's bus) is granted the
  // action. interactive lets the authority ask the caller's user to authenticate, which
  // may take until the call's time-out.
  virtual bool Grants(const std::string& busName, std::string_view action, bool interactive) = 0;
};

// polkit's authority (org.freedesktop.PolicyKit1) on the system bus, the bus
// DBUS_SYSTEM_BUS_ADDRESS may name.
class PolkitAuthority final : public IAuthority {
 public:
  bool Grants(const std::string& busName, std::string_view action, bool interactive) override;
};

}  // namespace svcframe
