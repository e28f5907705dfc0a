// The settings windows' ports over the console: the service links, the sinks' target
// slots, the notification switches and the prompts port.
#pragma once

#include "console/Console.h"
#include "console/settings/SettingsLinks.h"
#include "console/settings/SettingsPrompts.h"

namespace hwconsole {

// Page messages the settings pages post after a save.
namespace settings_events {
inline constexpr int kUpdateSettingsChanged = 1332;        // to the update page
inline constexpr int kStatusApRefresh = 1342;              // wParam: 1 protection on
inline constexpr int kStatusUpdateSettingsRefresh = 1344;  // to the status page
inline constexpr int kStatusScheduleRefresh = 1346;        // to the status page
}  // namespace settings_events

class ConsoleSettingsLinks : public SettingsLinks {
 public:
  explicit ConsoleSettingsLinks(Console& console) : console_(console) {}

  bool ApApplySettings() override;
  bool UpdateApplySettings() override;
  bool EnableScheduler() override;
  bool DisableScheduler() override;
  bool ApplyUpdate(const std::string& packagePath) override;
  SettingsSaveAnswer SaveSettings(const std::string& name, const std::string& content) override;
  std::optional<long> GetSecurityStatus(long id) override;
  bool SetSecurityStatus(long id, long status) override;
  void StoreBadApplicationAction(int action) override;
  void ApSettingsSaved(bool protectionEnabled) override;
  void UpdateSettingsSaved() override;
  void ScheduleSaved() override;
  void SetNotificationSwitches(const NotificationSwitches& switches) override;
  void SetManualUpdateTarget(QObject* target) override;
  void RunMonitorConfiguration(QWidget* parent) override;

 private:
  Console& console_;
};

class ConsoleSettingsPrompts : public SettingsPrompts {
 public:
  explicit ConsoleSettingsPrompts(Console& console) : console_(console) {}

  void Message(QWidget* parent, const std::string& text) override;
  std::optional<std::string> OpenFile(QWidget* parent, const std::string& filter) override;
  std::optional<std::string> ChooseFolder(QWidget* parent, const std::string& title) override;
  bool PasswordGate(QWidget* parent) override;
  int RunModal(QDialog& dialog) override;

 private:
  Console& console_;
};

// "Name(*.a)|*.a|Other|*.b|" as the file chooser takes it: "Name(*.a) (*.a);;Other (*.b)".
QString ChooserFilter(const std::string& filter);

}  // namespace hwconsole
