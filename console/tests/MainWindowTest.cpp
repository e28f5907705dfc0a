// The main window against scripted service links: the start, the scan triggers, the tray
// menu (protection toggle, password, exit), updates and the first run.
#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include "console/testkit/ConsoleFixture.h"

namespace hwconsole {
namespace {

// The tests compare the texts of message boxes as a whole, so these must match the console's
// wording to the letter.
const QString kNoDefinitions = QStringLiteral("The Scan process can not continue, Please Update before do the scan");
const QString kScanRunning = QStringLiteral("The Scanner instance is running already");

// The tests set up the scripted links, post an event or run a command, pump the event queue and
// then look at what the links, the tray, the prompts and the log recorded.
class MainWindowTest : public testing::ConsoleFixture {
 protected:
  // Types password into the prompt and presses OK, then Escape; the prompt's result.
  static std::function<void(QDialog&)> TypePassword(const QString& password) {
    // The password is captured by copy because the returned script runs later, when the prompt
    // opens, and by then the argument may be gone.
    return [password](QDialog& dialog) {
      // Escape comes before the password is typed. If it closed the prompt, the OK that follows
      // would come too late, so each use also checks that Escape is ignored.
      QTest::keyClick(&dialog, Qt::Key_Escape);
      dialog.findChild<QLineEdit*>(QStringLiteral("1256"))->setText(password);
      QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("1")), Qt::LeftButton);
    };
  }
  // Right-clicks the tray icon; the toggle's text then.
  QString TrayToggleText() {
    // The click is posted as the tray would send it and the menu is brought up to date while it is
    // handled, so the text is read only after Pump.
    PostTo(Target(window.get()), kTrayNotify, kTrayRightClick);
    Pump();
    return window->Action(kCmdTrayToggle)->text();
  }
  // Undoes what the cases of ScanTriggers change in the links. The console's own scan flag is not
  // a link, so the caller clears it separately.
  void ResetLinks() {
    links.scan = links.ap = links.update = true;
    links.version = QStringLiteral("1024");
  }
  // Null when no scan dialog is open, which the tests use as the sign that no scan began.
  RecordingWindow* ScanDialog() const { return qobject_cast<RecordingWindow*>(console->ScanSlots().scanDialog.data()); }
};

TEST_F(MainWindowTest, StartShowsTheWindowOnlyWithoutArguments) {
  struct Case {
    bool commandLineEmpty;
    bool trayHost;
    long apStatus;
    bool visible;
    int icon;
    const char* tip;
  };
  // The window is shown if the command line is empty or if there is no tray to open it from later.
  // Of the protection states only 0 changes the icon and the tip; 1 and 2 both count as on.
  const Case cases[] = {
      {true, true, 1, true, kIconProtected, "Harrowind Antivirus System"},
      {false, true, 1, false, kIconProtected, "Harrowind Antivirus System"},
      {false, true, 0, false, kIconUnprotected, "Harrowind Antivirus System\nRealtime Protection is Disabled"},
      {false, true, 2, false, kIconProtected, "Harrowind Antivirus System"},  // partial: on
      {false, false, 1, true, kIconProtected, "Harrowind Antivirus System"},  // no tray host: shown
  };
  for (const Case& c : cases) {
    // The links and the tray are set before the window opens, since its first icon and its
    // visibility are decided then.
    tray.available = c.trayHost;
    links.apStatus = c.apStatus;
    // Without this, front() below would still be the first icon of an earlier case.
    tray.shown.clear();
    MainWindow& main = OpenMainWindow(c.commandLineEmpty);
    EXPECT_EQ(main.isVisible(), c.visible) << c.commandLineEmpty << c.trayHost;
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Harrowind Console"));
    EXPECT_EQ(main.Sheet()->currentIndex(), kManualScanPage);
    ASSERT_FALSE(tray.shown.empty());
    // The first icon is checked and not the last, so a wrong one shown briefly at the start would
    // be noticed.
    EXPECT_EQ(tray.shown.front().icon, c.icon);
    EXPECT_EQ(tray.shown.front().tip, QString::fromUtf8(c.tip));
    window.reset();
  }
  // Looks at the calls of all the cases together: opening the window must not ask a service for
  // anything that counts as an administrator's call.
  EXPECT_EQ(testing::FakeServiceLinks::AdminCalls(links.Calls()), QStringList());
  EXPECT_TRUE(log->Has(QStringLiteral("RotateLogs")));
  EXPECT_TRUE(log->Has(QStringLiteral("Listen")));
  EXPECT_FALSE(log->Has(QStringLiteral("HourlyStatus")));  // the management console is off
}

// The banner fills the strip above the pages: 750 wide at the default size, and as wide
// as the window when it is made wider.
TEST_F(MainWindowTest, TheBannerSpansTheWindow) {
  QImage banner(750, 40, QImage::Format_RGB32);
  banner.fill(QColor(0x10, 0x60, 0x50));
  QBuffer bytes;
  bytes.open(QIODevice::WriteOnly);
  // PNG keeps colours exactly, so the pixels below can be compared for equality; JPEG compression
  // could shift them.
  ASSERT_TRUE(banner.save(&bytes, "PNG"));
  // The bytes are PNG although the name ends in .jpg. Qt can tell an image's format from its
  // content, so the name does not stop it from loading.
  WriteProgramFile("PNG\\Harrowind.jpg", bytes.data().toStdString());
  MainWindow& main = OpenMainWindow(true);
  // The banner begins under the menu bar and is 40 pixels high, so 20 pixels further down is its
  // middle, away from both edges.
  const int middle = main.findChild<QMenuBar*>()->height() + 20;
  for (const int width : {750, 1000}) {
    main.resize(width, 500);
    const QImage shown = main.grab().toImage();
    // The last column is width - 1. At a width of 1000 that is column 999, well past the 750
    // columns of the picture, so it has the colour only if the banner was made to fill the window.
    EXPECT_EQ(shown.pixelColor(width - 1, middle), QColor(0x10, 0x60, 0x50)) << width;
    EXPECT_EQ(shown.pixelColor(0, middle), QColor(0x10, 0x60, 0x50)) << width;
  }
}

TEST_F(MainWindowTest, ScanTriggers) {
  struct Case {
    const char* name;
    int event;
    std::function<void(testing::FakeServiceLinks&, Console&)> arrange;
    QStringList boxes;
    QString scanCall;  // empty: the scan service is not asked to scan
  };
  // Definitions that are missing or whose version is not known stop a scan with a message. A scan
  // already running is reported for a scheduled or a context scan, but a remote request is dropped
  // without a box. With no scan service the call is still tried, so that case expects both a call
  // and a box.
  const Case cases[] = {
      {"definitions 0",
       kStartCustomScan,
       []([[maybe_unused]] testing::FakeServiceLinks& l, [[maybe_unused]] Console& c) {
         l.version = QStringLiteral("0");
       },
       {kNoDefinitions},
       {}},
      {"definitions N/A",
       kContextScan,
       []([[maybe_unused]] testing::FakeServiceLinks& l, [[maybe_unused]] Console& c) {
         l.version = QStringLiteral("n/a");
       },
       {kNoDefinitions},
       {}},
      {"no update control",
       kStartScheduledScan,
       []([[maybe_unused]] testing::FakeServiceLinks& l, [[maybe_unused]] Console& c) { l.update = false; },
       {kNoDefinitions},
       {}},
      {"scheduled while scanning",
       kStartScheduledScan,
       []([[maybe_unused]] testing::FakeServiceLinks& l, [[maybe_unused]] Console& c) { c.SetScanRunning(true); },
       {kScanRunning},
       {}},
      {"context while scanning",
       kContextScan,
       []([[maybe_unused]] testing::FakeServiceLinks& l, [[maybe_unused]] Console& c) { c.SetScanRunning(true); },
       {kScanRunning},
       {}},
      {"remote while scanning",
       kStartQuickScan,
       []([[maybe_unused]] testing::FakeServiceLinks& l, [[maybe_unused]] Console& c) { c.SetScanRunning(true); },
       {},
       {}},
      {"scheduled", kStartScheduledScan, [](testing::FakeServiceLinks&, Console&) {}, {}, QStringLiteral("DoQuickScan")},
      {"remote custom",
       kStartCustomScan,
       [](testing::FakeServiceLinks&, Console&) {},
       {},
       QStringLiteral("DoCustomScan")},
      {"remote full", kStartFullScan, [](testing::FakeServiceLinks&, Console&) {}, {}, QStringLiteral("DoDeepScan")},
      {"no scan service",
       kStartQuickScan,
       []([[maybe_unused]] testing::FakeServiceLinks& l, [[maybe_unused]] Console& c) { l.scan = false; },
       {QStringLiteral("The Scan process can not start: the scan service does not answer")},
       QStringLiteral("DoQuickScan")},
  };
  // The shipped schedule is a quick scan.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenMainWindow();
    // Arranged after the window is open, so it starts with all links answering and only the
    // trigger meets the changed state.
    c.arrange(links, *console);
    // Taken before the trigger, because a refused request must leave a scan that was already
    // running marked as running.
    const bool wasRunning = console->ScanRunning();
    // Opening the window makes calls of its own, which would mix with those of the trigger.
    links.ClearCalls();
    prompts.boxes.clear();
    PostTo(Target(window.get()), c.event, 0, c.event == kContextScan ? QStringLiteral("C:\\Data") : QString());
    Pump();
    EXPECT_EQ(prompts.BoxTexts(), c.boxes);
    const QStringList calls = links.Calls();
    // Matches every call that begins a scan by how its name starts, so a scan of the wrong kind
    // counts too and is not overlooked in the cases that expect none.
    const bool scanned = calls.filter(QRegularExpression(QStringLiteral("^Do|^RunContextScanner"))).size() > 0;
    EXPECT_EQ(scanned, !c.scanCall.isEmpty());
    if (!c.scanCall.isEmpty()) {
      EXPECT_TRUE(calls.contains(c.scanCall)) << calls.join(u'|').toStdString();
    }
    EXPECT_EQ(testing::FakeServiceLinks::AdminCalls(calls), QStringList());
    // A scan has started only if it was asked for and no message came. For "no scan service" the
    // call DoQuickScan is there but so is a box, so started is false: no dialog may be open and
    // the running flag must be off.
    const bool started = !c.scanCall.isEmpty() && c.boxes.isEmpty();
    EXPECT_EQ(ScanDialog() != nullptr, started);
    EXPECT_EQ(console->ScanRunning(), started || wasRunning);
    window.reset();
    // Cleared so that the next case begins idle; with the flag still on, its request would be
    // taken for a second scan.
    console->SetScanRunning(false);
    ResetLinks();
  }
}

TEST_F(MainWindowTest, AContextScanOpensItsDialogUntilItCloses) {
  OpenMainWindow();
  PostTo(Target(window.get()), kContextScan, 0, QStringLiteral("C:\\Users\\Ann\\Downloads"));
  Pump();
  EXPECT_TRUE(links.Called(QStringLiteral("RunContextScanner C:\\Users\\Ann\\Downloads")));
  EXPECT_TRUE(log->Has(QStringLiteral("ScanDialog 0 1")));
  ASSERT_NE(ScanDialog(), nullptr);
  EXPECT_EQ(ScanDialog()->windowTitle(), QStringLiteral("Context Menu Scan"));
  EXPECT_TRUE(ScanDialog()->isVisible());
  EXPECT_TRUE(console->ScanRunning());

  // The dialog closes: the flags clear; a second close finds no dialog and clears again.
  ScanDialog()->close();
  // What the closing puts in the event queue has to run before the flag is read.
  Pump();
  EXPECT_FALSE(console->ScanRunning());
  // Forgets the calls of the scan itself, so the empty list below shows that the second close
  // asked the services for nothing.
  links.ClearCalls();
  PostTo(Target(window.get()), kScanDialogClosed);
  Pump();
  EXPECT_FALSE(console->ScanRunning());
  EXPECT_EQ(links.Calls(), QStringList());
}

TEST_F(MainWindowTest, TrayToggleFollowsProtectionAndAsksThePasswordToDisable) {
  OpenMainWindow();
  // Changed after the window opened with protection on, so the right text can only come from
  // asking the service again at the click.
  links.apStatus = 0;
  EXPECT_EQ(TrayToggleText(), QStringLiteral("Enable Realtime Protection"));
  EXPECT_TRUE(tray.lastMenuTexts.contains(QStringLiteral("Enable Realtime Protection")));
  links.apStatus = 1;
  EXPECT_EQ(TrayToggleText(), QStringLiteral("Disable Realtime Protection"));

  SetPassword("Secret");
  // A wrong password: the prompt says so and stays; Cancel then leaves protection on.
  prompts.dialogScripts.push_back([](QDialog& dialog) {
    // The script made by TypePassword is run at once on the same dialog, and more steps follow it.
    TypePassword(QStringLiteral("wrong"))(dialog);
    // The prompt stays open after a wrong password, so the script has to leave it itself; button 2
    // is Cancel.
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("2")), Qt::LeftButton);
  });
  window->RunCommand(kCmdTrayToggle);
  EXPECT_EQ(prompts.BoxTexts(), QStringList{QStringLiteral("Entered password is invalid")});
  EXPECT_FALSE(links.Called(QStringLiteral("StopAp")));
  EXPECT_EQ(links.apStatus, 1);

  // The right one in another case stops it, writes Enabled false and shows icon 175.
  prompts.dialogScripts.push_back(TypePassword(QStringLiteral("sECRET")));
  window->RunCommand(kCmdTrayToggle);
  EXPECT_TRUE(links.Called(QStringLiteral("StopAp")));
  // Read without another right-click: the command itself must bring the text up to date.
  EXPECT_EQ(window->Action(kCmdTrayToggle)->text(), QStringLiteral("Enable Realtime Protection"));
  EXPECT_NE(ReadProgramFile("HwApConfig.xml").find("<ApConfig Enabled=\"false\""), std::string::npos);
  EXPECT_EQ(tray.Last().icon, kIconUnprotected);

  // Turning it on needs no password.
  const size_t dialogs = prompts.dialogs.size();
  // The same command now goes the other way, since it acts on the current state and protection is
  // off.
  window->RunCommand(kCmdTrayToggle);
  // The links record the starting call under this spelling, so the test has to use it as well.
  EXPECT_TRUE(links.Called(QStringLiteral("SartAp")));
  EXPECT_EQ(prompts.dialogs.size(), dialogs);
  EXPECT_NE(ReadProgramFile("HwApConfig.xml").find("<ApConfig Enabled=\"true\""), std::string::npos);
  EXPECT_EQ(tray.Last().icon, kIconProtected);
}

TEST_F(MainWindowTest, TheToggleChangesNothingWhenTheServiceDoesNotAnswer) {
  OpenMainWindow();
  // Cut off only after the window has opened, so the tray already holds a state to keep.
  links.ap = false;
  // The last state the service gave stays shown; the switch is refused and says why.
  EXPECT_EQ(TrayToggleText(), QStringLiteral("Disable Realtime Protection"));
  window->RunCommand(kCmdTrayToggle);
  EXPECT_EQ(prompts.BoxTexts(), QStringList{Console::SwitchRefusedText(CallAnswer::kFailed)});
  EXPECT_EQ(window->Action(kCmdTrayToggle)->text(), QStringLiteral("Disable Realtime Protection"));
  EXPECT_EQ(tray.Last().icon, kIconProtected);
  // The settings file must agree with the service: a switch that was refused may not be written
  // down as done.
  EXPECT_NE(ReadProgramFile("HwApConfig.xml").find("<ApConfig Enabled=\"true\""), std::string::npos);
}

// Root or another console switches protection: the tray follows at the next poll. A user
// the service refuses is told why, with nothing to switch.
TEST_F(MainWindowTest, TheTrayFollowsTheServiceAndTellsARefusedUserWhy) {
  // Built here and not with OpenMainWindow, because the test needs a short poll of 20 ms to see
  // changes without long waits.
  window = std::make_unique<MainWindow>(
      *console, *sinks, MainWindow::Options{.commandLineEmpty = false, .realtimeRecordDelayMs = 0, .statusPollMs = 20});
  EXPECT_EQ(tray.Last().icon, kIconProtected);
  links.apStatus = 0;
  // Pump returns when the condition holds or the time is up, and neither fails the test, so the
  // same condition is checked again afterwards. At 20 ms a poll, 3000 ms leaves room for about 150
  // of them.
  Pump(3000, [this] { return tray.Last().icon == kIconUnprotected; });
  EXPECT_EQ(tray.Last().icon, kIconUnprotected);
  EXPECT_EQ(tray.Last().tip, QStringLiteral("Harrowind Antivirus System\nRealtime Protection is Disabled"));
  EXPECT_EQ(window->Action(kCmdTrayToggle)->text(), QStringLiteral("Enable Realtime Protection"));

  // A refusal is an answer, unlike a service that is silent: the last known state is not kept, and
  // the icon changes to the unknown one.
  links.apReach = CallAnswer::kRefused;
  const QString refused =
      QStringLiteral("Harrowind Antivirus System\nyou may not see this: ask to join the group harrowind");
  Pump(3000, [&] { return tray.Last().tip == refused; });
  EXPECT_EQ(tray.Last().tip, refused);
  PostTo(Target(window.get()), kTrayNotify, kTrayRightClick);
  Pump();
  EXPECT_FALSE(window->Action(kCmdTrayToggle)->isEnabled());
  // Its "Enable Realtime Protection" would claim protection off.
  EXPECT_FALSE(window->Action(kCmdTrayToggle)->isVisible());
  EXPECT_EQ(tray.Last().icon, kIconUnknown);
  // The command can be run even though its menu entry is hidden and disabled, so the handler must
  // refuse by itself and give the reason.
  window->RunCommand(kCmdTrayToggle);
  EXPECT_EQ(prompts.BoxTexts(),
            QStringList{Console::SwitchRefusedText(CallAnswer::kRefused, ProtectionState::kRefused)});
}

TEST_F(MainWindowTest, ExitAsksFirst) {
  OpenMainWindow();
  int ended = 0;
  // Ended only reports the wish to exit. The window lives on, which lets one test count several
  // exits.
  QObject::connect(window.get(), &MainWindow::Ended, [&ended] { ++ended; });
  prompts.boxAnswers = {kIdNo};
  window->RunCommand(kCmdTrayExit);
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].title, QStringLiteral("Warning"));
  EXPECT_EQ(prompts.boxes[0].buttons, BoxButtons::kYesNo);
  EXPECT_EQ(ended, 0);

  // With the password on, Yes still needs it.
  SetPassword("pw");
  // Yes alone is not enough now. No script types the password into the prompt, so the count must
  // stay at 0.
  prompts.boxAnswers = {kIdYes};
  window->RunCommand(kCmdTrayExit);
  EXPECT_EQ(ended, 0);
  prompts.boxAnswers = {kIdYes};
  // "PW" opens the gate for "pw", as the password is compared without regard to letter case.
  prompts.dialogScripts.push_back(TypePassword(QStringLiteral("PW")));
  window->RunCommand(kCmdTrayExit);
  EXPECT_EQ(ended, 1);

  // File Exit asks nothing.
  window->RunCommand(kCmdFileExit);
  EXPECT_EQ(ended, 2);
}

TEST_F(MainWindowTest, FirstRunShowsTheUpdatePageAndUpdates) {
  // Edited before the window is opened, since the first run is recognised at the start.
  EditProgramFile("HwMisc.xml", "firstrun=\"false\"", "firstrun=\"true\"");
  // Started with arguments, which would otherwise leave the window hidden in the tray; the first
  // run shows it all the same.
  MainWindow& main = OpenMainWindow(false);
  Pump();
  EXPECT_TRUE(main.isVisible());
  EXPECT_EQ(main.Sheet()->currentIndex(), kUpdatePage);
  // The fixture's pages only record what they are sent, so the test sees the request for the first
  // update without an update taking place.
  auto* updatePage = qobject_cast<RecordingWindow*>(main.Sheet()->widget(kUpdatePage));
  ASSERT_NE(updatePage, nullptr);
  EXPECT_EQ(updatePage->Numbers(), QList<int>{kStartFirstUpdate});
  // The machine's settings stay as they are (root's file); the user's own state keeps the run.
  EXPECT_NE(ReadProgramFile("HwMisc.xml").find("firstrun=\"true\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(HostPath("C:\\UserState\\harrowind\\console-ran")));
  window.reset();
  // HwMisc.xml still says firstrun is true, so only the mark in the user's state can keep this
  // second start from being treated as a first run.
  MainWindow& again = OpenMainWindow(false);
  Pump();
  EXPECT_FALSE(again.isVisible());
  EXPECT_EQ(again.Sheet()->currentIndex(), kManualScanPage);
}

TEST_F(MainWindowTest, UpdateNowWaitsForAnAutomaticUpdate) {
  OpenMainWindow();
  links.automaticUpdateRunning = 1;
  window->RunCommand(kCmdTrayUpdateNow);
  EXPECT_EQ(prompts.BoxTexts(), QStringList{QStringLiteral("The Automatic update is running")});
  EXPECT_FALSE(log->Has(QStringLiteral("UpdateProgress")));
  links.automaticUpdateRunning = 0;
  // The second try comes as a posted event and not as the tray command, so both ways of asking for
  // an update are covered.
  PostTo(Target(window.get()), kStartUpdate);
  Pump();
  EXPECT_TRUE(log->Has(QStringLiteral("UpdateProgress")));
}

TEST_F(MainWindowTest, BothSettingsCommandsOpenTheSheet) {
  OpenMainWindow();
  window->RunCommand(kCmdSettings);
  window->RunCommand(kCmdTrayAdvanced);
  // Two lines, one for each command: a single one would mean that one of them did nothing.
  EXPECT_EQ(log->Lines().filter(QStringLiteral("SettingsSheet")).size(), 2);
}

TEST_F(MainWindowTest, TheCloseButtonAndKeysOnlyHide) {
  MainWindow& main = OpenMainWindow(true);
  QTest::keyClick(&main, Qt::Key_Escape);
  EXPECT_TRUE(main.isVisible());
  main.close();
  EXPECT_FALSE(main.isVisible());
  // Closing must only hide the window and not end it, or the double-click on the tray icon would
  // have nothing to bring back.
  PostTo(Target(window.get()), kTrayNotify, kTrayDoubleClick);
  Pump();
  EXPECT_TRUE(main.isVisible());
}

}  // namespace
}  // namespace hwconsole
