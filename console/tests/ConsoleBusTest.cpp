// The console against the real services on a private bus: the scan and protection
// daemons run as children over a throw-away machine. A python3-dbus client asks the
// console's context-scan class to scan a folder holding the standard test file; the
// console's own scan dialog quarantines it and its quarantine report restores it.
#include <QComboBox>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest/QTest>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <utility>

#include "console/Console.h"
#include "console/ContextScanService.h"
#include "console/DbusServiceLinks.h"
#include "console/MainWindow.h"
#include "console/testkit/RecordingSeams.h"
#include "console/ServiceSinks.h"
#include "console/scan/ScanDialog.h"
#include "console/scan/ScanPages.h"
#include "console/scan/ScanResultDialog.h"
#include "console/status/RealtimePage.h"
#include "console/testkit/RecordingPorts.h"
#include "platform/debug_output.h"
#include "platform/machine.h"
#include "platform/modules.h"
#include "platform/testkit/PlatformHooks.h"
#include "services/frame/testkit/PrivateBus.h"
#include "tools/hwscan/TestSamples.h"

namespace hwconsole {
namespace {

namespace fs = std::filesystem;
using svcframe::testing::ChildProcess;
using svcframe::testing::PrivateBus;
// A service's start takes a second or so alone; 30 s leaves room for a busy machine.

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class ConsoleBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("console_bus_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    program_ = folder_ / "c" / "Harrowind";
    fs::create_directories(folder_ / "machine");
    fs::create_directories(program_ / "Definitions");
    fs::create_directories(program_ / "quarantine");
    fs::create_directories(folder_ / "c" / "Samples");
    WriteText(folder_ / "machine" / "drives", "C: " + (folder_ / "c").string() + "\n");
    const std::string install = std::string("'") + HW_CMAKE + "' -DHW_PROGRAM_FOLDER='" + program_.string() + "' -P '" +
                                HWXML_DEFAULTS + "/../InstallDefaults.cmake' >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0);
    // Protection stays off (no filter here); scans quarantine at once.
    std::string ap = ReadText(program_ / "HwApConfig.xml");
    ap = std::regex_replace(ap, std::regex("<ApConfig Enabled=\"true\""), "<ApConfig Enabled=\"false\"");
    WriteText(program_ / "HwApConfig.xml", ap);
    WriteText(program_ / "HwScanConfig.xml",
              std::regex_replace(ReadText(program_ / "HwScanConfig.xml"), std::regex("action=\"2\""), "action=\"0\""));
    fs::copy_file(SCAN_SERVICE, program_ / "HarrowindScanSvc");
    fs::copy_file(AP_SERVICE, program_ / "HarrowindAPSvc");
    fs::copy_file(LURCA_LIBRARY, program_ / "Definitions" / "libLurca.so");
    fs::copy_file(SHIPPED_DEFINITIONS, program_ / "Definitions" / "lurca.def");
    WriteText(folder_ / "c" / "Samples" / "eicar.com", hwsamples::StandardTestFile());

    bus_ = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus_->Running());
    const std::map<std::string, std::string> environment = {{"HARROWIND_MACHINE", (folder_ / "machine").string()},
                                                            {"DBUS_SYSTEM_BUS_ADDRESS", bus_->Address()}};
    connection_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QString::fromStdString(bus_->Address()), QStringLiteral("console-bus-test")));
    ASSERT_TRUE(connection_->isConnected());
    // Started by hand, a service ends when it has had no client for a few seconds (the bus
    // would start it again; this one cannot): the console's connection becomes a client of
    // each as soon as it is up, and stays one until the test ends.
    DbusServiceLinks links(*connection_);
    const std::pair<const char*, std::function<bool()>> services[] = {
        {"HarrowindScanSvc", [&links] { return links.GetSecurityStatus(2001).has_value(); }},  // autorun: a read
        {"HarrowindAPSvc", [&links] { return links.GetApStatus().has_value(); }}};
    for (const auto& [service, becomeClient] : services) {
      services_.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{(program_ / service).string()},
                                                         environment));
      ASSERT_TRUE(services_.back()->WaitForLine("Service started", hwtest::Bound(std::chrono::seconds(30)))) << service;
      ASSERT_TRUE(becomeClient()) << service;
    }
    // The console runs in this process, from the same program folder, with its user's
    // state there too.
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString((folder_ / "state").string()));
    platform::SetMachineRoot((folder_ / "machine").string());
    platform::SetModuleFileName("C:\\Harrowind\\HwGui");
    // A failed service call says why only in the debug output.
    platform::StartDebugOutputCapture();
  }

  void TearDown() override {
    platform::StopDebugOutputCapture();
    for (auto& service : services_) {
      service->Signal(SIGTERM);
      service->Wait();
    }
    services_.clear();
    connection_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("console-bus-test"));
    bus_.reset();
    fs::remove_all(folder_);
  }

  // How long this thread has run or waited for a processor, in ms (the scheduler's
  // statistics): the rest of its time it slept.
  static qint64 ScheduledMs() {
    std::ifstream in("/proc/thread-self/schedstat");
    long long running = 0, waiting = 0;
    in >> running >> waiting;
    return (running + waiting) / 1000000;
  }

  // Runs the event loop until done() or the time is up.
  static bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > timeoutMs) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
    return true;
  }

  fs::path folder_;
  fs::path program_;
  std::unique_ptr<PrivateBus> bus_;
  std::vector<std::unique_ptr<ChildProcess>> services_;
  std::unique_ptr<QDBusConnection> connection_;
};

TEST_F(ConsoleBusTest, AContextScanFromAnotherClientRunsThroughTheScanDialog) {
  DbusServiceLinks links(*connection_);
  testing::RecordingTray tray;
  testing::ScriptedPrompts prompts;
  auto log = std::make_shared<SeamLog>();
  Console console(links, tray, prompts, RecordingSeams(log));
  ServiceSinks sinks(console);
  MainWindow window(console, sinks, MainWindow::Options{false, 0});
  ContextScanService contextScan;
  contextScan.SetMainWindow(&window);
  ASSERT_TRUE(contextScan.Register(*connection_));

  ChildProcess client({"/usr/bin/python3", "-c",
                       "import dbus, sys\n"
                       "bus = dbus.bus.BusConnection(sys.argv[1])\n"
                       "scan = bus.get_object('HWGUI.HWContextScan', '/org/harrowind/HWContextScan')\n"
                       "scan.StartContextScan(sys.argv[2], dbus_interface='org.harrowind.IHWContextScan')\n"
                       "print('called')\n",
                       bus_->Address(), "C:\\Samples"});
  auto dialog = [&console] { return qobject_cast<RecordingWindow*>(console.ScanSlots().scanDialog.data()); };
  ASSERT_TRUE(PumpUntil([&] { return dialog() != nullptr; }))
      << prompts.BoxTexts().join(u'|').toStdString() << ::testing::PrintToString(platform::StopDebugOutputCapture());
  EXPECT_TRUE(client.WaitForLine("called"));
  EXPECT_EQ(dialog()->windowTitle(), QStringLiteral("Context Menu Scan"));
  EXPECT_TRUE(console.ScanRunning());
  ASSERT_TRUE(PumpUntil([&] { return dialog()->Numbers().contains(kCleanerResultsReady); }));

  const QList<int> numbers = dialog()->Numbers();
  EXPECT_EQ(numbers.last(), kCleanerResultsReady);
  EXPECT_EQ(numbers.count(kScanThreatDetected), 1);
  EXPECT_GE(numbers.count(kScanCurrentItem), 1);
  EXPECT_LT(numbers.indexOf(kScanThreatDetected), numbers.indexOf(kScannerResultsReady));
  EXPECT_LT(numbers.indexOf(kScannerResultsReady), numbers.indexOf(kCleanerResultsReady));
  for (const ReceivedEvent& received : dialog()->Received()) {
    if (const ScanThreatInfo* threat = received.ScanThreat()) {
      EXPECT_EQ(threat->name, QStringLiteral("EICAR-Test-File"));
      EXPECT_TRUE(threat->object.endsWith(QStringLiteral("eicar.com"))) << threat->object.toStdString();
      EXPECT_EQ(threat->threatId, static_cast<long>(hwsamples::kStandardTestFileThreat));
      EXPECT_FALSE(threat->category.isEmpty());
    }
    if (received.number == kScannerResultsReady) {
      EXPECT_TRUE(received.text.contains(QStringLiteral("EICAR")));
    }
  }

  dialog()->close();
  ASSERT_TRUE(PumpUntil([&] { return !console.ScanRunning(); }));
}

// The console as shipped (every folder's seams): its custom scan page opens the real scan
// dialog; the user chooses Quarantine and Clean; the quarantine report lists the item and
// its Unquarantine brings the file back as it was.
TEST_F(ConsoleBusTest, TheScanDialogQuarantinesAChosenThreatAndTheReportRestoresIt) {
  std::string config = std::regex_replace(ReadText(program_ / "HwScanConfig.xml"), std::regex("action=\"0\""),
                                          "action=\"2\"");  // the user chooses
  const std::string noPaths = "<pathsToScan />";
  ASSERT_NE(config.find(noPaths), std::string::npos);
  config.replace(config.find(noPaths), noPaths.size(),
                 "<pathsToScan><path enabled=\"true\">C:\\Samples</path></pathsToScan>");
  WriteText(program_ / "HwScanConfig.xml", config);
  const fs::path sample = folder_ / "c" / "Samples" / "eicar.com";
  const std::string original = ReadText(sample);

  DbusServiceLinks links(*connection_);
  testing::RecordingTray tray;
  testing::ScriptedPrompts prompts;
  Console console(links, tray, prompts, BuiltSeams());
  ServiceSinks sinks(console);
  MainWindow window(console, sinks, MainWindow::Options{false, 0});
  auto* pages = qobject_cast<ScanPagesSheet*>(window.Sheet()->widget(kManualScanPage));
  ASSERT_NE(pages, nullptr);
  pages->Custom()->ScanButton()->click();
  ScanDialog* dialog = pages->Custom()->OpenDialog();
  ASSERT_NE(dialog, nullptr) << prompts.BoxTexts().join(u'|').toStdString();
  ASSERT_TRUE(PumpUntil([&] { return dialog->Choosing() || dialog->Ended(); }));
  ASSERT_TRUE(dialog->Choosing());

  auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("1195"));
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("EICAR-Test-File"));  // one row a threat

  list->topLevelItem(0)->setSelected(true);
  auto* choice = dialog->findChild<QComboBox*>(QStringLiteral("1210"));
  emit choice->activated(choice->findText(QStringLiteral("Disinfect/Quarantine")));
  dialog->findChild<QPushButton*>(QStringLiteral("1214"))->click();
  ASSERT_TRUE(PumpUntil([&] { return dialog->Ended(); }));
  ScanResultDialog* result = dialog->ResultDialog();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->findChild<QTreeWidget*>(QStringLiteral("1217"))->topLevelItem(0)->text(3),
            QStringLiteral("Quarantined"));
  EXPECT_FALSE(fs::exists(sample));

  QWidget* report = window.Sheet()->widget(kReportsPage)->findChild<QWidget*>(QStringLiteral("121"));
  ASSERT_NE(report, nullptr);
  auto* quarantined = report->findChild<QTreeWidget*>(QStringLiteral("1076"));
  ASSERT_TRUE(PumpUntil([&] { return quarantined->topLevelItemCount() == 1; }));
  EXPECT_EQ(quarantined->topLevelItem(0)->text(1), QStringLiteral("EICAR-Test-File"));
  quarantined->topLevelItem(0)->setSelected(true);
  report->findChild<QPushButton*>(QStringLiteral("1080"))->click();
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(sample); }));
  EXPECT_EQ(ReadText(sample), original);
  EXPECT_EQ(quarantined->topLevelItemCount(), 0);

  result->findChild<QPushButton*>(QStringLiteral("1"))->click();
  ASSERT_TRUE(PumpUntil([&] { return !console.ScanRunning(); }));
  EXPECT_TRUE(prompts.BoxTexts().isEmpty()) << prompts.BoxTexts().join(u'|').toStdString();
}

// The protection service stopped (SIGSTOP) while the user drives the tray and every page:
// each call waits out its time-out, yet the window's event loop is never held over 100 ms,
// the tray says the service is not responding and the switch changes nothing.
TEST_F(ConsoleBusTest, AStoppedProtectionServiceNeverHoldsTheWindow) {
  // A short time-out keeps the test short; the waits are the same as with the real one.
  constexpr int kTimeoutMs = 300;
  DbusServiceLinks links(*connection_, nullptr, kTimeoutMs);
  testing::RecordingTray tray;
  testing::ScriptedPrompts prompts;
  Console console(links, tray, prompts, BuiltSeams());
  ServiceSinks sinks(console);
  MainWindow window(console, sinks, MainWindow::Options{true, 0});
  // Each page is built and painted once first: that work (slow under the sanitizers) is
  // no service call. Showing a page again asks its services afresh.
  for (int page = 0; page < window.Sheet()->count(); ++page) {
    window.Sheet()->setCurrentIndex(page);
    PumpUntil([] { return false; }, 100);
  }
  ChildProcess& protection = *services_[1];
  protection.Signal(SIGSTOP);

  // A beat every 10 ms: the longest gap between two is the longest the loop was held.
  // A stopped service can hold it only by making it sleep on a call: the time the thread
  // ran (painting, slow under the sanitizers) or waited for a processor (a loaded machine)
  // is taken off the gap.
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.elapsed();
  qint64 lastScheduled = ScheduledMs();
  qint64 longest = 0;
  const char* step = "start";
  const char* longestStep = step;
  QTimer beat;
  QObject::connect(&beat, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    const qint64 scheduled = ScheduledMs();
    if (now - last - (scheduled - lastScheduled) > longest) {
      longest = now - last - (scheduled - lastScheduled);
      longestStep = step;
    }
    last = now;
    lastScheduled = scheduled;
  });
  beat.start(10);
  const auto settle = [&](int ms) { PumpUntil([] { return false; }, ms); };
  settle(50);

  step = "right";
  PostTo(Target(&window), kTrayNotify, kTrayRightClick);
  settle(kTimeoutMs + 200);
  step = "pages";
  for (int page = 0; page < window.Sheet()->count(); ++page) {
    window.Sheet()->setCurrentIndex(page);
    settle(50);
  }
  auto* realtime = qobject_cast<RealtimePage*>(window.Sheet()->widget(kRealtimePage));
  ASSERT_NE(realtime, nullptr);
  const QString shown = realtime->findChild<QLabel*>(QStringLiteral("1048"))->text();
  QPushButton* button = realtime->findChild<QPushButton*>(QStringLiteral("1605"));
  ASSERT_NE(button, nullptr);  // protection is off in this machine: the switch enables
  step = "button";
  button->click();
  settle(50);
  step = "toggle";
  window.RunCommand(kCmdTrayToggle);
  settle(50);
  step = "right again";
  PostTo(Target(&window), kTrayNotify, kTrayRightClick);
  settle(50);
  beat.stop();
  const qint64 held = longest;
  protection.Signal(SIGCONT);

  EXPECT_LT(held, 100) << "the window's event loop was held " << held << " ms at " << longestStep;
  ASSERT_FALSE(tray.shown.empty());
  EXPECT_EQ(tray.Last().tip, QStringLiteral("Harrowind Antivirus System\nThe protection service is not responding"));
  EXPECT_EQ(realtime->findChild<QLabel*>(QStringLiteral("1048"))->text(), shown);
  EXPECT_FALSE(window.Action(kCmdTrayToggle)->isEnabled());
  EXPECT_TRUE(prompts.BoxTexts().contains(Console::SwitchRefusedText(CallAnswer::kNoAnswer)))
      << prompts.BoxTexts().join(u'|').toStdString();
}

// A click while a call is out is held, not lost, not doubled: it acts once, after the
// answer, so no second call starts inside the first. The protection service's name is held
// by a client that never answers; the clicks come as the window system delivers them.
TEST(HeldClickTest, AClickWhileACallIsOutActsOnceAfterTheAnswer) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Running());
  ChildProcess silent({"/usr/bin/python3", "-c",
                       "import dbus, sys, time\n"
                       "bus = dbus.bus.BusConnection(sys.argv[1])\n"
                       "bus.request_name('org.harrowind.HarrowindAPSvc')\n"
                       "print('owned', flush=True)\n"
                       "time.sleep(60)\n",
                       bus.Address()});
  ASSERT_TRUE(silent.WaitForLine("owned"));
  {
    const QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(bus.Address()), QStringLiteral("held-click-test"));
    ASSERT_TRUE(connection.isConnected());
    DbusServiceLinks links(connection, nullptr, 400);
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Status"), &window);
    button->resize(120, 30);
    window.resize(200, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto click = [&] {
      const QPointF at(button->geometry().center());
      for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
            window.windowHandle(), at, window.mapToGlobal(at),
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::LeftButton, type);
      }
    };
    QStringList happened;
    QObject::connect(button, &QPushButton::clicked, [&] {
      happened << QStringLiteral("click");
      if (happened.size() > 1) return;
      // The second click comes while the call is out.
      QTimer::singleShot(100, [&] {
        happened << QStringLiteral("clicked again");
        click();
      });
      const std::optional<long> status = links.GetApStatus();
      happened << (status ? QStringLiteral("answer") : QStringLiteral("no answer"));
    });
    click();
    QElapsedTimer timer;
    timer.start();
    while (happened.count(QStringLiteral("click")) < 2 && timer.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(5);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(happened, QStringList({QStringLiteral("click"), QStringLiteral("clicked again"),
                                     QStringLiteral("no answer"), QStringLiteral("click")}))
        << happened.join(u'|').toStdString();
  }
  QDBusConnection::disconnectFromBus(QStringLiteral("held-click-test"));
  silent.Signal(SIGTERM);
  silent.Wait();
}

}  // namespace
}  // namespace hwconsole
