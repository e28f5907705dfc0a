// Every top-level window and dialog of the console, laid out offscreen at the default
// font: no label, button, group title, column header, tab row or window title may be
// wider than the room its control gives it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QStringList>

#include <functional>
#include <memory>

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
#include "console/testkit/ConsoleFixture.h"
#include "console/testkit/TextFit.h"
#include "xml/HwApSettings.h"
#include "xml/HwResults.h"
#include "xml/HwUpdateSettings.h"

namespace hwconsole::testing {
namespace {

class TextFitTest : public ConsoleFixture {
 protected:
  void Walk(const char* name, QWidget& window) {
    const QStringList found = ClippedTexts(window);
    if (!found.isEmpty()) clipped_ << QString::fromLatin1(name) + QStringLiteral(": ") + found.join(QStringLiteral("; "));
  }
  QStringList clipped_;
};

TEST_F(TextFitTest, NoWindowClipsItsTexts) {
  console->Seams() = BuiltSeams();
  Walk("main window", OpenMainWindow(true));

  PasswordPrompt password(QStringLiteral("secret"), prompts);
  Walk("password prompt", password);
  UpdateProgressDialog progress(*console, nullptr);
  Walk("update progress", progress);
  ConfigureRTProtectionDialog monitor(nullptr);
  Walk("monitor configuration", monitor);
  MessageAlertDialog alert(QStringLiteral("SHUTDOWNMSG"), nullptr);
  Walk("alert", alert);

  // The scan windows: scanning, choosing, the result and a threat's details.
  ConsoleScanHost host(*console);
  ScanDialog scanning(host, kCustomScan, 1, nullptr);
  // While it scans: the item (a long path shortened in its middle), the counts, the time.
  const QString item = QStringLiteral("C:\\Documents and Settings\\Owner\\Local Settings\\Temporary Internet "
                                      "Files\\Content.IE5\\ABCDEFGH\\a rather long file name of a download.exe");
  QCoreApplication::sendEvent(&scanning, std::make_unique<HwEvent>(kScanCurrentItem, 1, item).get());
  EXPECT_EQ(scanning.findChild<QLabel*>(QStringLiteral("1201"))->text(),
            QStringLiteral("Items scanned: 1    Threats detected: 0"));
  EXPECT_EQ(scanning.findChild<QLabel*>(QStringLiteral("1205"))->text(), QStringLiteral("Elapsed time: 00:00:00"));
  EXPECT_EQ(scanning.findChild<QLabel*>(QStringLiteral("1202"))->toolTip(), item);
  Walk("scan dialog", scanning);
  const std::string results = ResultsText({{1, "Quarantined.One", 1, 3, 3, {{1, "C:\\Data\\one.exe"}}}});
  ScanDialog choosing(host, kQuickScan, 1, nullptr);
  QCoreApplication::sendEvent(&choosing, std::make_unique<HwEvent>(kScannerResultsReady, 0,
                                                                   QString::fromStdString(results)).get());
  Walk("scan dialog choosing", choosing);
  ScanResultDialog result(host, kCustomScan, QString::fromStdString(results), nullptr);
  Walk("scan result", result);
  CHwResultsFactory factory;
  ASSERT_EQ(factory.Initialize(results), 0);
  const auto threats = factory.GetThreats();
  ASSERT_FALSE(threats.empty());
  ThreatDetailsDialog details(threats.front().get(), nullptr, nullptr);
  Walk("threat details", details);

  // The settings sheet and the dialogs its pages open.
  ConsoleSettingsLinks links(*console);
  ConsoleSettingsPrompts settingsPrompts(*console);
  CHWAdminSettingsDlg sheet(links, settingsPrompts);
  Walk("settings sheet", sheet);
  CHWLogMaintenanceSettingsPropPage logs(settingsPrompts, nullptr);
  Walk("log maintenance", logs);
  CHWNotificationSettingsPropPage notifications(links, settingsPrompts, nullptr);
  Walk("notifications", notifications);
  CHWRemoteManagementSettings remote(settingsPrompts, nullptr);
  Walk("remote management", remote);
  CHWSystemProtectionSettingsPropPage protection(CHWSystemProtectionSettingsPropPage::Mode::Change, settingsPrompts,
                                                 nullptr);
  Walk("system protection", protection);
  CHWExcludeFolderDlg folders({"C:\\Data"}, settingsPrompts, nullptr);
  Walk("excluded folders", folders);
  CHWExcludeFilesDlg files({"C:\\Data\\a.exe"}, settingsPrompts, nullptr);
  Walk("excluded files", files);
  CHWExcludeExtensionDlg extensions({"tmp"}, settingsPrompts, nullptr);
  Walk("excluded extensions", extensions);
  CHwApSettingsFactory ap;
  ASSERT_EQ(ap.Initialize(), 1);
  const auto apSettings = ap.GetApSetting();
  ASSERT_NE(apSettings, nullptr);
  if (const auto userExtensions = apSettings->GetExtensions()) {
    CHWRTExtensionsDlg dialog(*userExtensions, settingsPrompts, nullptr);
    Walk("real-time extensions", dialog);
  }
  CHWUnknownProgramsDlg unknown(*apSettings, links, nullptr);
  Walk("unknown programs", unknown);
  CHWUpdateLocalServerDlg servers({}, settingsPrompts, nullptr);
  Walk("local update servers", servers);

  EXPECT_TRUE(clipped_.isEmpty()) << clipped_.join(u'\n').toStdString();
}

}  // namespace
}  // namespace hwconsole::testing
