#include "console/tests/WindowCatalogue.h"

#include <QCoreApplication>
#include <QLabel>

#include <memory>
#include <string>

#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "console/PasswordPrompt.h"
#include "console/remote/MessageAlert.h"
#include "console/scan/ConsoleScanHost.h"
#include "console/scan/ScanDialog.h"
#include "console/scan/ScanResultDialog.h"
#include "console/scan/ThreatDetailsDialog.h"
#include "console/scan/tests/ScanWindowsKit.h"
#include "console/settings/AdminSettingsSheet.h"
#include "console/settings/ConsoleSettingsPorts.h"
#include "console/settings/ExclusionListDialogs.h"
#include "console/settings/OtherSettingsDialogs.h"
#include "console/settings/RealtimeDialogs.h"
#include "console/settings/UpdateLocalServerDlg.h"
#include "console/status/ConfigureDialog.h"
#include "console/status/UpdatePages.h"
#include "xml/HwApSettings.h"
#include "xml/HwResults.h"

namespace hwconsole::testing {

void VisitConsoleDialogs(Console& console, const WindowVisitor& visit) {
  PasswordPrompt password(QStringLiteral("secret"), console.PromptsPort());
  visit("password prompt", password);
  UpdateProgressDialog progress(console, nullptr);
  visit("update progress", progress);
  ConfigureRTProtectionDialog monitor(nullptr);
  visit("monitor configuration", monitor);
  MessageAlertDialog alert(QStringLiteral("SHUTDOWNMSG"), nullptr);
  visit("alert", alert);

  // The scan windows: scanning, choosing, the result and a threat's details.
  ConsoleScanHost host(console);
  ScanDialog scanning(host, kCustomScan, 1, nullptr);
  QCoreApplication::sendEvent(
      &scanning, std::make_unique<HwEvent>(kScanCurrentItem, 1, QStringLiteral("C:\\Data\\setup.exe")).get());
  visit("scan dialog", scanning);
  const std::string results = ResultsText({{1, "Quarantined.One", 1, 3, 3, {{1, "C:\\Data\\one.exe"}}}});
  ScanDialog choosing(host, kQuickScan, 1, nullptr);
  QCoreApplication::sendEvent(
      &choosing, std::make_unique<HwEvent>(kScannerResultsReady, 0, QString::fromStdString(results)).get());
  visit("scan dialog choosing", choosing);
  ScanResultDialog result(host, kCustomScan, QString::fromStdString(results), nullptr);
  visit("scan result", result);
  CHwResultsFactory factory;
  const auto threats = factory.Initialize(results) == 0 ? factory.GetThreats() : decltype(factory.GetThreats())();
  if (!threats.empty()) {
    ThreatDetailsDialog details(threats.front().get(), nullptr, nullptr);
    visit("threat details", details);
  }

  // The settings sheet and the dialogs its pages open.
  ConsoleSettingsLinks links(console);
  ConsoleSettingsPrompts settingsPrompts(console);
  CHWAdminSettingsDlg sheet(links, settingsPrompts);
  visit("settings sheet", sheet);
  CHWLogMaintenanceSettingsPropPage logs(links, settingsPrompts, nullptr);
  visit("log maintenance", logs);
  CHWNotificationSettingsPropPage notifications(links, settingsPrompts, nullptr);
  visit("notifications", notifications);
  CHWRemoteManagementSettings remote(links, settingsPrompts, nullptr);
  visit("remote management", remote);
  CHWSystemProtectionSettingsPropPage protection(CHWSystemProtectionSettingsPropPage::Mode::Change, links,
                                                 settingsPrompts, nullptr);
  visit("system protection", protection);
  CHWExcludeFolderDlg folders({"C:\\Data"}, settingsPrompts, nullptr);
  visit("excluded folders", folders);
  CHWExcludeFilesDlg files({"C:\\Data\\a.exe"}, settingsPrompts, nullptr);
  visit("excluded files", files);
  CHWExcludeExtensionDlg extensions({"tmp"}, settingsPrompts, nullptr);
  visit("excluded extensions", extensions);
  CHWUpdateLocalServerDlg servers({}, settingsPrompts, nullptr);
  visit("local update servers", servers);
  CHwApSettingsFactory ap;
  const auto apSettings = ap.Initialize() == 1 ? ap.GetApSetting() : nullptr;
  if (apSettings == nullptr) return;
  if (const auto userExtensions = apSettings->GetExtensions()) {
    CHWRTExtensionsDlg dialog(*userExtensions, settingsPrompts, nullptr);
    visit("real-time extensions", dialog);
  }
  CHWUnknownProgramsDlg unknown(*apSettings, links, nullptr);
  visit("unknown programs", unknown);
}

}  // namespace hwconsole::testing
