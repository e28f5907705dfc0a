// What the settings pages need of the rest of the console: the services they tell after a
// save, and the console's own windows and switches that follow the settings. The frame
// implements it over its service links and event sinks; tests record it.
#pragma once

#include <optional>
#include <string>

#include "console/NotificationSwitches.h"
#include "console/ServiceLinks.h"

class QObject;
class QWidget;

namespace hwconsole {

class SettingsLinks {
 public:
  virtual ~SettingsLinks() = default;

  // The services. Each answers whether the call reached its service; the pages do not
  // report a failed call to the user.
  virtual bool ApApplySettings() = 0;
  virtual bool UpdateApplySettings() = 0;
  virtual bool EnableScheduler() = 0;
  virtual bool DisableScheduler() = 0;
  // Hands a settings file's whole new content to the protection service, which saves
  // what the user may change; the pages never write the settings folder themselves.
  virtual SettingsSaveAnswer SaveSettings(const std::string& name, const std::string& content) = 0;
  // Starts applying a definitions package; the service reports the end with
  // ManualUpdateCompleted, which reaches the manual-update target.
  virtual bool ApplyUpdate(const std::string& packagePath) = 0;
  // The scan service's security options: 1 on, 0 off; nothing without the service.
  virtual std::optional<long> GetSecurityStatus(long id) = 0;
  virtual bool SetSecurityStatus(long id, long status) = 0;

  // The console. The bad-program action the real-time alerts act on (2 block, 4
  // quarantine).
  virtual void StoreBadApplicationAction(int action) = 0;
  // Protection was switched on or off: the real-time protection and status pages refresh.
  virtual void ApSettingsSaved(bool protectionEnabled) = 0;
  // The update settings changed: the update and status pages refresh.
  virtual void UpdateSettingsSaved() = 0;
  // The schedule changed: the status page refreshes.
  virtual void ScheduleSaved() = 0;
  // The tray balloons to show from now on.
  virtual void SetNotificationSwitches(const NotificationSwitches& switches) = 0;
  // Where ManualUpdateCompleted is posted (kManualUpdateCompletedEvent); null clears it.
  virtual void SetManualUpdateTarget(QObject* target) = 0;
  // The monitor configuration dialog of the real-time protection page, run modally.
  virtual void RunMonitorConfiguration(QWidget* parent) = 0;
};

}  // namespace hwconsole
