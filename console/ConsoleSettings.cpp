#include "console/ConsoleSettings.h"

#include <unistd.h>

#include <string>

#include "console/UserState.h"
#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/program_folder.h"
#include "xml/HwApSettings.h"
#include "xml/HwComError.h"
#include "xml/HwMiscSettings.h"
#include "xml/HwScanSettings.h"

namespace hwconsole {

namespace {

// Runs a read of HwMisc.xml; fallback when the file or the element cannot be read.
template <typename Read, typename Value>
Value WithMisc(Read read, Value fallback) {
  try {
    CHwMiscSettingsFactory factory;
    if (!factory.Initailize()) return fallback;
    return read(factory);
  } catch (const CHwComError& error) {
    platform::OutputDebugString("HwMisc.xml: error " + std::to_string(error.Error()));
    return fallback;
  }
}

}  // namespace

NotificationSwitches ReadNotificationSwitches() {
  return WithMisc(
      [](CHwMiscSettingsFactory& factory) {
        NotificationSwitches switches;
        auto notifications = factory.GetNotifications();
        if (!notifications) return switches;
        switches.realtime = notifications->RealTimeNotificationsEnabled() != 0;
        switches.scan = notifications->ScanNotifications() != 0;
        switches.update = notifications->UpdateNotifications() != 0;
        return switches;
      },
      NotificationSwitches{});
}

bool ReadManagementConsoleEnabled() {
  return WithMisc(
      [](CHwMiscSettingsFactory& factory) {
        auto notifications = factory.GetNotifications();
        return notifications && notifications->ConsoleEnabled() != 0;
      },
      false);
}

bool SettingsFileIsRoots(const char* name) {
  const std::string folder = platform::ProgramFolder();
  std::string host;
  if (folder.empty() || !platform::ToHostPath(folder + "\\" + name, host)) return false;
  return ::access(host.c_str(), F_OK) == 0 && ::access(host.c_str(), R_OK) != 0;
}

PasswordSetting ReadPasswordSetting() {
  return WithMisc(
      [](CHwMiscSettingsFactory& factory) {
        PasswordSetting setting;
        auto password = factory.GetPasswordSettings();
        if (!password) return setting;
        setting.readable = true;
        if (password->Enabled()) setting.password = QString::fromStdString(password->Text());
        return setting;
      },
      PasswordSetting{});
}

int ReadBadApplicationAction() {
  try {
    CHwApSettingsFactory factory;
    if (!factory.Initialize()) return 0;
    auto settings = factory.GetApSetting();
    return settings ? settings->BadApplicationAction() : 0;
  } catch (const CHwComError& error) {
    platform::OutputDebugString("HwApConfig.xml: error " + std::to_string(error.Error()));
    return 0;
  }
}

bool SaveApEnabled(ServiceLinks& links, bool enabled) {
  try {
    CHwApSettingsFactory factory;
    if (!factory.Initialize()) return false;
    auto settings = factory.GetApSetting();
    if (!settings) return false;
    settings->SetEnabled(enabled ? 1 : 0);
    return links.SaveSettings(QStringLiteral("HwApConfig.xml"), QByteArray::fromStdString(factory.Text())) ==
           SettingsSaveAnswer::kSaved;
  } catch (const CHwComError& error) {
    platform::OutputDebugString("HwApConfig.xml: error " + std::to_string(error.Error()));
    return false;
  }
}

std::optional<int> ReadScheduledScanType() {
  try {
    CHwScanSettingsFactory factory;
    if (!factory.Initailize()) return std::nullopt;
    auto schedule = factory.GetScanSchedule();
    if (!schedule) return std::nullopt;
    return schedule->ScanType();
  } catch (const CHwComError& error) {
    platform::OutputDebugString("HwScanConfig.xml: error " + std::to_string(error.Error()));
    return std::nullopt;
  }
}

bool TakeFirstRun() {
  // The machine's flag is read, never cleared: the settings are root's, and the run is
  // first for each user, remembered in the user's own state.
  const bool machineFirst =
      WithMisc([](CHwMiscSettingsFactory& factory) { return factory.GetMiscSettings()->FirstRun() != 0; }, true);
  if (!machineFirst || ConsoleRanBefore()) return false;
  MarkConsoleRun();
  return true;
}

}  // namespace hwconsole
