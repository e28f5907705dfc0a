// The safe-mode scanner in process: its pages and dialogs over the scan worker on a
// thread, with the real engine and the stand-in core, or a scripted engine; its close
// ending a running scan; and a second start of the program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <QTreeWidget>

#include <pugixml.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "console/testkit/RecordingSeams.h"
#include "console/ServiceSinks.h"
#include "console/scan/ConsoleScanHost.h"
#include "console/scan/ScanDialog.h"
#include "console/scan/ScanPages.h"
#include "console/scan/ScanResultDialog.h"
#include "console/scan/ScanTexts.h"
#include "console/testkit/FakeServiceLinks.h"
#include "console/testkit/RecordingPorts.h"
#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/instance_lock.h"
#include "platform/testkit/WaitUntil.h"
#include "safemode/SafeModeDialog.h"
#include "safemode/SafeModeScanDriver.h"
#include "services/scan/HwXmlScanProfiles.h"
#include "services/scan/QdteScanEngine.h"
#include "services/scan/tests/ScanTestKit.h"
#include "tools/hwscan/TestSamples.h"
#include "xml/HwResults.h"
#include "xml/tests/HwXmlFixture.h"

namespace safemode {
namespace {

namespace fs = std::filesystem;
using hwconsole::ScanDialog;
using ::testing::ElementsAre;

// Forwards the scan's events to the dialog and keeps what the dialog showed after each.
class Watcher : public QObject {
 public:
  explicit Watcher(ScanDialog* dialog) : dialog_(dialog) {}
  QStringList liveRows;  // the live list's last row after each detection
  QString scannerDocument;

 protected:
  bool event(QEvent* event) override {
    const hwconsole::HwEvent* message = hwconsole::AsHwEvent(event);
    if (message == nullptr) return QObject::event(event);
    if (message->Number() == hwconsole::kScannerResultsReady) scannerDocument = message->Text();
    QCoreApplication::sendEvent(dialog_, event);
    if (message->Number() == hwconsole::kScanThreatDetected) {
      auto* list = dialog_->findChild<QTreeWidget*>(QStringLiteral("1195"));
      QTreeWidgetItem* row = list->topLevelItem(list->topLevelItemCount() - 1);
      const auto* info = hwconsole::RecordOf<hwconsole::ScanThreatInfo>(event);
      liveRows << row->text(0).toLower() + u'|' + row->text(4) + u'|' +
                      hwconsole::AdviseTypeText(static_cast<int>(info->adviseType));
    }
    return true;
  }

 private:
  ScanDialog* dialog_;
};

class SafeModeTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    InstallDefaults();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);  // the core's own view of the machine
    ResetEngineLog();
    UseProcessTable();
  }
  void TearDown() override {
    ResetEngineLog();
    HwXmlFixture::TearDown();
  }
  void InstallEngine() {
    fs::create_directories(HostPath("C:\\Program\\Definitions"));
    fs::copy_file(LURCA_LIBRARY, HostPath("C:\\Program\\Definitions\\libLurca.so"));
    fs::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Program\\Definitions\\lurca.def"));
    MakeHostFolder("C:\\Program\\quarantine");
    WriteHostFile("C:\\Data\\eicar.com", hwsamples::StandardTestFile());
    WriteHostFile("C:\\Data\\clean.txt", hwsamples::CleanSample());
  }
  // A custom profile with every area off that scans C:\Data; every profile prompts.
  void WriteSettings() {
    const std::string flags =
        " priority=\"1\" action=\"2\" virus=\"true\" spyware=\"true\" adware=\"true\" dailer=\"true\" "
        "lowriskprograms=\"false\" smartdisinfection=\"true\" heuristic=\"true\" acrhives=\"false\" "
        "systemmemory=\"false\" registry=\"false\" bootsectors=\"false\" cookies=\"false\" rootkits=\"false\"";
    const std::string none =
        "<exclusions><folders enabled=\"false\"/><files enabled=\"false\"/><extensions enabled=\"false\"/></exclusions>";
    WriteProgramFile("HwScanConfig.xml", "<Scan-Config><ScanSetting scanType=\"0\"" + flags +
                                             "><pathsToScan><path enabled=\"true\">C:\\Data</path></pathsToScan>" +
                                             none + "</ScanSetting><ScanSetting scanType=\"1\"" + flags + ">" + none +
                                             "</ScanSetting><ScanSetting scanType=\"2\"" + flags + ">" + none +
                                             "</ScanSetting></Scan-Config>");
  }
  // A whole scan of the test's small machine: seconds alone.
  static bool WaitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, static_cast<int>(hwtest::Bound(std::chrono::seconds(60)).count()));
  }

  hwconsole::testing::ScriptedPrompts prompts_;
};

// The console's road to the same worker: its links start the worker in this process (as
// the scan service would in its own) and raise the worker's events as their signals; the
// console's sinks post them to the scan dialog's slot.
class InProcessScanLinks : public hwconsole::testing::FakeServiceLinks, private scansvc::IScanEvents {
 public:
  InProcessScanLinks(scansvc::IScanEngine& engine, scansvc::IScanProfiles& profiles)
      : worker_(engine, profiles, *this, "C:\\Program") {}
  ~InProcessScanLinks() override { worker_.Shutdown(); }
  bool Running() const { return worker_.Running(); }

  bool DoCustomScan(int areas, const QStringList& folders) override {
    return FakeServiceLinks::DoCustomScan(areas, folders) && worker_.StartScanWorker(1, {});
  }
  bool StopScan() override {
    worker_.StopScan();
    return FakeServiceLinks::StopScan();
  }
  bool RunCleanner(const QString& xml) override {
    worker_.RunCleanner(xml.toStdString());
    return FakeServiceLinks::RunCleanner(QStringLiteral("(document)"));
  }
  bool CancelClean() override {
    worker_.CancelClean();
    return FakeServiceLinks::CancelClean();
  }
  bool StopScannerWithoutClean() override {
    worker_.StopScannerWithoutClean();
    return FakeServiceLinks::StopScannerWithoutClean();
  }

 private:
  void NotifyCurrentScanItem(int stage, const std::string& item) override {
    emit CurrentScanItem(stage, QString::fromStdString(item));
  }
  void NotifyThreatDetected(const scansvc::ScanThreatNotice& threat) override {
    emit ScanThreatDetected({.name = QString::fromStdString(threat.threatName),
                             .object = QString::fromStdString(threat.item),
                             .category = QString::fromStdString(threat.category),
                             .threatId = threat.threatId,
                             .riskLevel = threat.riskLevel,
                             .adviseType = threat.adviseType});
  }
  void NotifyCleanerResultsReady(const std::string& document) override {
    emit CleanerResultsReady(QString::fromStdString(document));
  }
  void NotifyScannerResultsReady(const std::string& document) override {
    emit ScannerResultsReady(QString::fromStdString(document));
  }
  void NotifyStartScheduledScan() override {}
  void NotifyCurrentClean(const std::string& item) override { emit CurrentClean(QString::fromStdString(item)); }
  void NotifyQurantinedItem(const std::string&) override {}

  scansvc::ScanWorker worker_;
};

TEST_F(SafeModeTest, APromptedCustomScanQuarantinesTheChosenThreatInTheConsoleAndInSafeMode) {
  InstallEngine();
  WriteSettings();
  for (const bool safeMode : {true, false}) {
    SCOPED_TRACE(safeMode ? "safe mode" : "console");
    WriteHostFile("C:\\Data\\eicar.com", hwsamples::StandardTestFile());
    scansvc::QdteScanEngine engine;
    scansvc::HwXmlScanProfiles profiles;
    // Safe mode: the main window over the in-process driver.
    SafeModeScanDriver driver(engine, profiles, "C:\\Program");
    std::unique_ptr<SafeModeDialog> main;
    // Console: the pages over the console's host and its links to the worker.
    InProcessScanLinks links(engine, profiles);
    hwconsole::testing::RecordingTray tray;
    auto log = std::make_shared<hwconsole::SeamLog>();
    hwconsole::Console console(links, tray, prompts_, hwconsole::RecordingSeams(log));
    hwconsole::ConsoleScanHost consoleHost(console);
    hwconsole::ServiceSinks sinks(console);
    std::unique_ptr<hwconsole::ScanPagesSheet> sheet;
    hwconsole::CustomScanPage* page = nullptr;
    if (safeMode) {
      main = std::make_unique<SafeModeDialog>(driver, prompts_);
      main->show();
      page = main->Pages()->Custom();
    } else {
      sheet = std::make_unique<hwconsole::ScanPagesSheet>(consoleHost);
      sheet->show();
      page = sheet->Custom();
    }
    const auto running = [&] { return safeMode ? driver.Running() : links.Running(); };

    page->ScanButton()->click();
    ScanDialog* dialog = page->OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Custom Scan"));
    EXPECT_FALSE(page->ScanButton()->isEnabled());
    Watcher watcher(dialog);
    if (safeMode) {
      driver.SetTarget(&watcher);
    } else {
      console.ScanSlots().scanDialog = &watcher;
    }

    ASSERT_TRUE(WaitFor([&] { return dialog->Choosing(); }));
    ASSERT_EQ(watcher.liveRows.size(), 1);
    const QStringList live = watcher.liveRows[0].split(u'|');
    EXPECT_EQ(live[0], QString::fromStdString(HostPath("C:\\Data\\eicar.com")).toLower());
    EXPECT_FALSE(live[1].isEmpty());
    EXPECT_EQ(live[1], live[2]);  // the advice's text

    if (safeMode) {
      // Every area off: of the options a custom scan sets, only these two are on.
      pugi::xml_document document;
      ASSERT_TRUE(document.load_string(watcher.scannerDocument.toStdString().c_str()));
      const pugi::xml_node options = document.select_node("//scannerOptions").node();
      std::vector<std::string> on;
      for (const char* name :
           {"scanAllLocalDrives", "scanCookies", "scanProcesses", "scanRegistry", "scanProcessesDeep",
            "suspendActiveThreats", "scanAllUsers", "scanArchives", "recursiveFileScan", "keepScanRecord",
            "scanDerivatives", "scanRootkits", "scanProcessMemory"}) {
        const std::string value = options.attribute(name).value();
        if (value == "true" || value == "1") on.push_back(name);
      }
      EXPECT_THAT(on, ElementsAre("suspendActiveThreats", "recursiveFileScan"));
    }

    auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("1195"));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    list->topLevelItem(0)->setSelected(true);
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("1210"));
    emit combo->activated(combo->findText(QStringLiteral("Disinfect/Quarantine")));
    dialog->findChild<QPushButton*>(QStringLiteral("1214"))->click();
    ASSERT_TRUE(WaitFor([&] { return dialog->Ended(); }));
    ASSERT_TRUE(WaitFor([&] { return !running(); }));

    hwconsole::ScanResultDialog* result = dialog->ResultDialog();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->findChild<QTreeWidget*>(QStringLiteral("1217"))->topLevelItem(0)->text(3),
              QStringLiteral("Quarantined"));
    EXPECT_FALSE(HostFileExists("C:\\Data\\eicar.com"));
    EXPECT_TRUE(HostFileExists("C:\\Data\\clean.txt"));
    std::vector<std::string> quarantined;
    for (const auto& entry : fs::directory_iterator(HostPath("C:\\Program\\quarantine")))
      quarantined.push_back(entry.path().extension().string());
    EXPECT_THAT(quarantined, ::testing::Contains(".xml"));  // its record, to restore it by
    CHwResultsFactory record;
    ASSERT_EQ(record.InitializeWithFile("C:\\Program\\ManualScan\\" + result->RecordName().toStdString()), 1);
    EXPECT_EQ(record.GetScanSummary()->ScanType(), "Custom");
    // Event records: the console's only.
    EXPECT_EQ(fs::is_empty(HostPath("C:\\Program\\Event")), safeMode);

    result->findChild<QPushButton*>(QStringLiteral("1"))->click();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(page->OpenDialog(), nullptr);
    EXPECT_TRUE(page->ScanButton()->isEnabled());
    EXPECT_FALSE(safeMode ? main->Host().ScanRunning() : console.ScanRunning());
    EXPECT_FALSE(log->Has(QStringLiteral("UploadManualScanLog")));
    for (const auto& entry : fs::directory_iterator(HostPath("C:\\Program\\Event"))) fs::remove(entry.path());
  }
}

// The shipped profile turns every area on: those this host has nothing for (the cookies
// of browsers the engine does not know) are empty areas, not a failed scan.
TEST_F(SafeModeTest, TheDefaultCustomScanWithTheShippedProfileCleansTheTestFile) {
  InstallEngine();
  {
    std::string config = ReadProgramFile("HwScanConfig.xml");
    const std::string noPaths = "<pathsToScan />";
    const std::size_t at = config.find(noPaths);
    ASSERT_NE(at, std::string::npos);
    config.replace(at, noPaths.size(), "<pathsToScan><path enabled=\"true\">C:\\Data</path></pathsToScan>");
    WriteProgramFile("HwScanConfig.xml", config);
  }
  scansvc::QdteScanEngine engine;
  scansvc::HwXmlScanProfiles profiles;
  SafeModeScanDriver driver(engine, profiles, "C:\\Program");
  SafeModeDialog main(driver, prompts_);
  main.show();
  hwconsole::CustomScanPage* page = main.Pages()->Custom();
  page->ScanButton()->click();
  ScanDialog* dialog = page->OpenDialog();
  ASSERT_NE(dialog, nullptr);
  Watcher watcher(dialog);
  driver.SetTarget(&watcher);
  ASSERT_TRUE(WaitFor([&] { return dialog->Choosing() || dialog->Ended(); }));
  ASSERT_TRUE(dialog->Choosing()) << dialog->findChild<QLabel*>(QStringLiteral("1202"))->text().toStdString();
  {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(watcher.scannerDocument.toStdString().c_str()));
    const pugi::xml_node options = document.select_node("//scannerOptions").node();
    EXPECT_STREQ(options.attribute("scanCookies").value(), "true");
  }
  auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("1195"));
  ASSERT_EQ(list->topLevelItemCount(), 1);
  list->topLevelItem(0)->setSelected(true);
  auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("1210"));
  emit combo->activated(combo->findText(QStringLiteral("Disinfect/Quarantine")));
  dialog->findChild<QPushButton*>(QStringLiteral("1214"))->click();
  ASSERT_TRUE(WaitFor([&] { return dialog->Ended(); }));
  ASSERT_TRUE(WaitFor([&] { return !driver.Running(); }));
  ASSERT_NE(dialog->ResultDialog(), nullptr);
  EXPECT_EQ(dialog->ResultDialog()->findChild<QTreeWidget*>(QStringLiteral("1217"))->topLevelItem(0)->text(3),
            QStringLiteral("Quarantined"));
  EXPECT_FALSE(HostFileExists("C:\\Data\\eicar.com"));
  EXPECT_TRUE(HostFileExists("C:\\Data\\clean.txt"));
}

TEST_F(SafeModeTest, TheQuickPageRunsTheWorkersQuickScan) {
  scansvc::testing::FakeEngine engine;
  scansvc::testing::TableProfiles profiles;
  SafeModeScanDriver driver(engine, profiles, "C:\\Program");
  SafeModeDialog main(driver, prompts_);
  main.Pages()->Quick()->ScanButton()->click();
  ScanDialog* dialog = main.Pages()->Quick()->OpenDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Quick Scan"));
  ASSERT_TRUE(WaitFor([&] { return dialog->Ended(); }));  // nothing found: no question
  EXPECT_TRUE(WaitFor([&] { return !driver.Running(); }));
  EXPECT_EQ(engine.OptionsSet(false), std::vector<int>({0, 15}));
  EXPECT_TRUE(engine.paths.empty());
  // Nothing found: the result's OK ends the scan, and the next one starts at once.
  dialog->ResultDialog()->accept();
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(main.Host().ScanRunning());
  main.Pages()->Full()->ScanButton()->click();
  ScanDialog* next = main.Pages()->Full()->OpenDialog();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->windowTitle(), QStringLiteral("Full Scan"));
  ASSERT_TRUE(WaitFor([&] { return next->Ended(); }));
}

TEST_F(SafeModeTest, ClosingTheMainWindowEndsAScanWaitingForAChoiceOrPaused) {
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "waiting for a choice");
    scansvc::testing::FakeEngine engine;
    engine.items = {{4, "C:\\Data\\eicar.com", "EICAR", "Virus", 5000001}};
    engine.scannerDocument = scansvc::testing::ResultsDocument({{5000001, 3}});
    scansvc::testing::Latch scanning, go;
    if (paused) {
      engine.beforeScan = [&] {
        scanning.Open();
        go.Wait();
      };
    }
    scansvc::testing::TableProfiles profiles;
    SafeModeScanDriver driver(engine, profiles, "C:\\Program");
    auto main = std::make_unique<SafeModeDialog>(driver, prompts_);
    main->Pages()->Custom()->ScanButton()->click();
    ScanDialog* dialog = main->Pages()->Custom()->OpenDialog();
    ASSERT_NE(dialog, nullptr);
    if (paused) {
      scanning.Wait();
      dialog->findChild<QPushButton*>(QStringLiteral("1197"))->click();
      go.Open();
    } else {
      ASSERT_TRUE(WaitFor([&] { return dialog->Choosing(); }));
    }
    EXPECT_TRUE(driver.Running());
    main->reject();
    EXPECT_FALSE(driver.Running());
    EXPECT_FALSE(engine.cleanedDocument.has_value());
    EXPECT_TRUE(engine.closed);
  }
}

// The window's context menu holds the About item; it opens the About box modally, and OK
// closes it.
TEST_F(SafeModeTest, TheContextMenuOpensTheAboutBox) {
  scansvc::testing::FakeEngine engine;
  scansvc::testing::TableProfiles profiles;
  SafeModeScanDriver driver(engine, profiles, "C:\\Program");
  SafeModeDialog main(driver, prompts_);
  EXPECT_FALSE(main.windowIcon().isNull());
  EXPECT_EQ(main.contextMenuPolicy(), Qt::ActionsContextMenu);
  QList<QAction*> items = main.actions();
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0]->text(), QStringLiteral("&About HwSafeModeUI..."));

  QString title;
  QStringList texts;
  bool closed = false;
  bool iconShown = false;
  QTimer poll;  // until the box's own loop runs
  poll.setInterval(1);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr) return;
    poll.stop();
    title = box->windowTitle();
    for (const QLabel* label : box->findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) texts << label->text();
      if (!label->pixmap().isNull()) iconShown = true;
    }
    auto* ok = box->findChild<QPushButton*>(QStringLiteral("1"));
    closed = ok != nullptr && ok->text() == QStringLiteral("OK");
    if (closed) {
      ok->click();
    } else {
      box->close();
    }
  });
  poll.start();
  items[0]->trigger();
  EXPECT_TRUE(closed);
  EXPECT_EQ(title, QStringLiteral("About HwSafeModeUI"));
  EXPECT_EQ(texts, QStringList{QStringLiteral("HwSafeModeUI Version 1.0")});
  EXPECT_TRUE(iconShown);
}

TEST_F(SafeModeTest, ASecondStartEndsAtOnceWithoutAWindow) {
  const std::string runtime = root_ + "/run";
  fs::create_directories(runtime);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const HANDLE first = platform::TakeInstanceLock("{A0428787-694B-4b68-A7BE-154FE16615A1}");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // Were the lock not honoured, the program would wait for its window to be closed.
  const std::string command = "timeout 30 '" + std::string(SAFEMODE_PROGRAM) + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  platform::CloseHandle(first);
  unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace safemode
