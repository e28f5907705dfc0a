/*
 * Fills the program folder with the files of a machine in use, then builds the console's dialogs
 * one by one and hands each to a visitor under a name. The data has to be laid before the windows
 * that read it are built, so callers run LoadRealisticData first. ScanRecord serves twice: as
 * record files on disk and as the document fed straight to the scan windows. Dialogs that load
 * their settings when run go through VisitRunning, which needs scripted prompts to visit them in
 * that state. The dialogs are locals, so a visitor must not keep the reference it is given.
 */
#include "console/tests/WindowCatalogue.h"

#include <QCoreApplication>
#include <QLabel>

#include <cstdio>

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
#include "console/status/RecordFolders.h"
#include "console/testkit/FakeServiceLinks.h"
#include "console/testkit/RecordingPorts.h"
#include "platform/files.h"
#include "platform/program_folder.h"
#include "xml/HwApSettings.h"
#include "xml/HwApStatistics.h"
#include "xml/HwComError.h"
#include "xml/HwResults.h"

namespace hwconsole::testing {

namespace {

// A long path where users keep downloads.
constexpr const char* kLongPath = "C:\\Users\\Alexandra Richardson-Montgomery\\Documents\\Downloads\\Invoices 2026\\"
                                  "December\\Quarterly statement of account (final version).pdf.exe";
constexpr const char* kLongThreat = "Trojan-Downloader.Win32.Agent.Generic.Heuristic.ABCDEF";

// Replaces a file that already exists, and answers true only if all the bytes were written and the
// close succeeded. The path needs a backslash, as what stands before the last one is taken for the
// folder: "C:\Program\quarantine\a.xml" gives "C:\Program\quarantine".
bool WriteMachineFile(const std::string& path, const std::string& text) {
  const std::string folder = path.substr(0, path.rfind('\\'));
  // An existing folder refuses; a missing one shows as the open's failure below.
  static_cast<void>(platform::CreateDirectory(folder));
  std::FILE* file = platform::OpenFile(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The close comes first in the expression so that it also happens after a short write. Its
  // result counts because buffered bytes may only fail to reach the disk here.
  return std::fclose(file) == 0 && written;
}

// The results document of a deep scan that found two threats.
std::string ScanRecord() {
  std::string text = ResultsText({{5000001, kLongThreat, 1, 3, 3, {{1, kLongPath}}},
                                  {5000002, "Adware.Win32.BrowserHelper.Toolbar.Search", 4, 3, 3, {{1, kLongPath}}}},
                                 "2026-12-28T22:40:00", "2026-12-28T22:58:58");
  const std::string empty = "scanDescription=\"\"";
  // Fills in the first empty description. The text from ResultsText has to contain one: otherwise
  // find gives npos and replace throws.
  text.replace(text.find(empty), empty.size(), "scanDescription=\"Deep Scan\"");
  return text;
}

// n has to be a single digit, since it ends both the id's last group of twelve and the seconds: 2
// gives ...000000000002, threat 5000002 and 22:58:52.
std::string QuarantineRecord(int n, int source) {
  const std::string id = "{6F1B2C3D-0000-4000-8000-00000000000" + std::to_string(n) + "}";
  return "<QdfwQuarantineRecordXML quarantineId=\"" + id + "\" threatId=\"" + std::to_string(5000000 + n) +
         "\" name=\"" + kLongThreat +
         "\" category=\"Trojan Downloader\" level=\"2\" "
         "dateTimeStampUTC=\"2026-12-28T22:58:5" +
         std::to_string(n) + "\" Source=\"" + std::to_string(source) + "\"><fixes><fix traceType=\"1\" dispValue=\"" +
         kLongPath + "\"/></fixes></QdfwQuarantineRecordXML>";
}

// A dialog that loads its settings as it runs, visited as it shows then (where the
// console's prompts are scripted); else as it stands.
void VisitRunning(Console& console, const char* name, OtherSettingsDialog& dialog, const WindowVisitor& visit) {
  // With other prompts the dialog is not run, and the visitor sees it as its constructor left it.
  auto* scripted = dynamic_cast<ScriptedPrompts*>(&console.PromptsPort());
  if (scripted == nullptr) {
    visit(name, dialog);
    return;
  }
  // Queued before Run, which is what shows the dialog. The script holds references to this call's
  // arguments, so it has to be used up before the function returns.
  scripted->dialogScripts.push_back([&](QDialog& shown) { visit(name, shown); });
  dialog.Run();
}

}  // namespace

void LoadRealisticData(FakeServiceLinks& links) {
  using hwstatus::RecordFolder;
  using hwstatus::RecordKind;
  // Late in the evening of a two-digit day and month: the widest dates.
  for (const char* stamp : {"20261228225858", "20261227214737", "20261126203616"}) {
    // The leading backslash joins the name to a record folder. The same three names are used in
    // the folder of each kind.
    const std::string name = std::string("\\") + stamp + ".xml";
    WriteMachineFile(RecordFolder(RecordKind::RealTime) + name,
                     std::string("<RealTimeResults ThreatId=\"5000001\" ThreatName=\"") + kLongThreat +
                         "\" ThreatCategory=\"Trojan Downloader\" ThreatLevel=\"2\" ActionTaken=\"4\" Trace=\"" +
                         kLongPath + "\" ThreatDef=\"2026.12.28.1042\" DateTime=\"\"/>");
    WriteMachineFile(RecordFolder(RecordKind::ManualScan) + name, ScanRecord());
    WriteMachineFile(RecordFolder(RecordKind::Update) + name,
                     "<HwUpdateLog DownloadedLatestVersion=\"2026.12.28.1042\" Status=\"Failed\" "
                     "Source=\"Harrowind Global Servers\"/>");
    WriteMachineFile(RecordFolder(RecordKind::Event) + name,
                     "<HwEventLog Module=\"Realtime Protection\" Event=\"Protection switched off by the user\"/>");
  }
  const std::string quarantine = platform::ProgramFolder() + "\\quarantine\\";
  // Pairs of item number and Source value, so that the three items differ in where they came from.
  for (const auto& [n, source] : {std::pair{1, 0}, std::pair{2, 2}, std::pair{3, 3}}) {
    // The name repeats the id and threat id that QuarantineRecord writes inside the file, so the
    // two have to change together: item 1 is QR{6F1B2C3D-0000-4000-8000-000000000001}5000001.xml.
    WriteMachineFile(quarantine + "QR{6F1B2C3D-0000-4000-8000-00000000000" + std::to_string(n) + "}" +
                         std::to_string(5000000 + n) + ".xml",
                     QuarantineRecord(n, source));
  }
  // A failure here only costs the statistics: the answers of links below are still set. If the
  // first call throws, the second is skipped.
  try {
    CHwApStatistics::SetLastScanPerformed();
    CHwApStatistics::SetLastUpdatePerfomed();
  } catch (const CHwComError&) {
  }
  // The same version as in the real-time and update records above, so the windows agree with each
  // other.
  links.version = QStringLiteral("2026.12.28.1042");
  links.releaseDate = QStringLiteral("2026-12-28T22:58:58");
}

// The order of the locals matters: the scan host, the settings links and the prompts are declared
// before the dialogs that use them, and so are destroyed after them.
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
  // sendEvent delivers before it returns and does not take ownership, so the temporary pointer
  // frees the event afterwards. Posting it instead would leave the queue with a freed event.
  QCoreApplication::sendEvent(&scanning,
                              std::make_unique<HwEvent>(kScanCurrentItem, 1, QString::fromLatin1(kLongPath)).get());
  visit("scan dialog", scanning);
  const std::string results = ScanRecord();
  ScanDialog choosing(host, kQuickScan, 1, nullptr);
  // Handing over a finished document that names threats brings the dialog to its choice without a
  // scan having run.
  QCoreApplication::sendEvent(
      &choosing, std::make_unique<HwEvent>(kScannerResultsReady, 0, QString::fromStdString(results)).get());
  visit("scan dialog choosing", choosing);
  ScanResultDialog result(host, kCustomScan, QString::fromStdString(results), nullptr);
  visit("scan result", result);
  CHwResultsFactory factory;
  // Success is 0 here. On failure an empty list of the same type stands in, and the details dialog
  // is left out.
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
  VisitRunning(console, "log maintenance", logs, visit);
  CHWNotificationSettingsPropPage notifications(links, settingsPrompts, nullptr);
  VisitRunning(console, "notifications", notifications, visit);
  CHWRemoteManagementSettings remote(links, settingsPrompts, nullptr);
  VisitRunning(console, "remote management", remote, visit);
  CHWSystemProtectionSettingsPropPage protection(CHWSystemProtectionSettingsPropPage::Mode::Change, links,
                                                 settingsPrompts, nullptr);
  VisitRunning(console, "system protection", protection, visit);
  // One entry each for this list and the two after it, so that the dialogs have a row to show; the
  // list of update servers starts empty.
  CHWExcludeFolderDlg folders({"C:\\Data"}, settingsPrompts, nullptr);
  visit("excluded folders", folders);
  CHWExcludeFilesDlg files({"C:\\Data\\a.exe"}, settingsPrompts, nullptr);
  visit("excluded files", files);
  CHWExcludeExtensionDlg extensions({"tmp"}, settingsPrompts, nullptr);
  visit("excluded extensions", extensions);
  CHWUpdateLocalServerDlg servers({}, settingsPrompts, nullptr);
  visit("local update servers", servers);
  CHwApSettingsFactory ap;
  // Success is 1 for this factory, not 0 as for the results above.
  const auto apSettings = ap.Initialize() == 1 ? ap.GetApSetting() : nullptr;
  // Without the settings the last two dialogs cannot be built, so 17 names are visited instead of
  // the 19 that the text-fit test counts.
  if (apSettings == nullptr) return;
  // Settings without an extension list skip only this dialog; the one for unknown programs still
  // follows.
  if (const auto userExtensions = apSettings->GetExtensions()) {
    CHWRTExtensionsDlg dialog(*userExtensions, settingsPrompts, nullptr);
    visit("real-time extensions", dialog);
  }
  CHWUnknownProgramsDlg unknown(*apSettings, links, nullptr);
  visit("unknown programs", unknown);
}

}  // namespace hwconsole::testing
