// The frame's pieces: posted events to weak targets, the password prompt, release dates,
// the core version and record names, and the gate against HwMisc.xml.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <clocale>
#include <filesystem>

#include <gtest/gtest.h>

#include <filesystem>

#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "console/ConsoleLimits.h"
#include "console/ContextScanService.h"
#include "console/HostPaths.h"
#include "console/PasswordPrompt.h"
#include "console/ProgramFolder.h"
#include "console/testkit/RecordingSeams.h"
#include "console/TimeStamps.h"
#include "console/testkit/FakeServiceLinks.h"
#include "console/testkit/RecordingPorts.h"
#include "xml/tests/HwXmlFixture.h"

namespace hwconsole {
namespace {

using testing::FakeServiceLinks;
using testing::RecordingTray;
using testing::ScriptedPrompts;

TEST(ConsoleEventsTest, RecordsArriveAsCopiesAndClosedTargetsGetNothing) {
  auto window = std::make_unique<RecordingWindow>();
  Target target = window.get();
  ScanThreatInfo threat{QStringLiteral("Eicar"), QStringLiteral("/tmp/x"), QStringLiteral("Virus"), 7, 2, 3};
  EXPECT_TRUE(PostTo(target, std::make_unique<RecordEvent<ScanThreatInfo>>(kScanThreatDetected, threat)));
  threat.name = QStringLiteral("changed");
  EXPECT_TRUE(PostTo(target, kScanCurrentItem, 5, QStringLiteral("/tmp/y")));
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(window->Numbers(), (QList<int>{kScanThreatDetected, kScanCurrentItem}));
  ASSERT_NE(window->Received()[0].ScanThreat(), nullptr);
  EXPECT_EQ(window->Received()[0].ScanThreat()->name, QStringLiteral("Eicar"));
  EXPECT_EQ(window->Received()[1].wParam, 5);
  EXPECT_EQ(window->Received()[1].text, QStringLiteral("/tmp/y"));

  window.reset();
  EXPECT_FALSE(PostTo(target, kScanCurrentItem));
}

// The class is served before the console's main window exists: a scan asked then runs once
// the window is there, in the order asked (a null path stays null); a console serving the
// class alone never has a window and drops it.
TEST(ContextScanServiceTest, AScanAskedBeforeTheWindowIsReadyRunsOnceItIs) {
  const QStringList asked = {QStringLiteral("C:\\Users\\Ann"), QString(), QStringLiteral("D:\\")};
  const auto contextScans = [](const RecordingWindow& window) {
    std::vector<QString> paths;
    for (const ReceivedEvent& received : window.Received()) {
      EXPECT_EQ(received.number, kContextScan);
      paths.push_back(received.text);
    }
    return paths;
  };
  {
    ContextScanService service(ContextScanService::EarlyRequests::kHeld);
    for (const QString& path : asked) service.StartContextScan(path);
    QCoreApplication::sendPostedEvents();
    RecordingWindow window;
    service.SetMainWindow(&window);
    QCoreApplication::sendPostedEvents();
    const std::vector<QString> paths = contextScans(window);
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], asked[0]);
    EXPECT_TRUE(paths[1].isNull());
    EXPECT_EQ(paths[2], asked[2]);
    // Once the window is there, a request goes straight to it.
    service.StartContextScan(QStringLiteral("E:\\"));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(contextScans(window).size(), 4u);
  }
  {
    // A flood while the console starts holds no more than the bound.
    ContextScanService service(ContextScanService::EarlyRequests::kHeld);
    for (int i = 0; i < kMaxHeldContextScans + 5; ++i) service.StartContextScan(QString::number(i));
    RecordingWindow window;
    service.SetMainWindow(&window);
    QCoreApplication::sendPostedEvents();
    const std::vector<QString> paths = contextScans(window);
    ASSERT_EQ(paths.size(), static_cast<std::size_t>(kMaxHeldContextScans));
    EXPECT_EQ(paths.front(), QStringLiteral("0"));
    EXPECT_EQ(paths.back(), QString::number(kMaxHeldContextScans - 1));
  }
  {
    ContextScanService service;
    service.StartContextScan(asked[0]);
    RecordingWindow window;
    service.SetMainWindow(&window);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(window.Received().empty());
  }
}

TEST(TimeStampsTest, ReleaseDates) {
  struct Case {
    const char* given;
    const char* shown;
  };
  const Case cases[] = {
      {"N/A", "N/A"},
      {"n/a", "N/A"},
      {"2010-03-22T17:15:59", "Mon Mar 22 2010, 05:15:59 PM"},
      {"2010-03-22T00:05:09", "Mon Mar 22 2010, 12:05:09 AM"},
      {"2010-02-30T10:00:00", "2010-02-30T10:00:00"},  // not a date: shown as it stands
      {"", ""},
  };
  const QLocale before;
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    if (!std::setlocale(LC_ALL, locale)) continue;
    QLocale::setDefault(QLocale(QString::fromLatin1(locale).section(u'.', 0, 0)));
    for (const Case& c : cases) {
      EXPECT_EQ(FormatReleaseDate(QString::fromLatin1(c.given)), QString::fromLatin1(c.shown))
          << c.given << " under " << locale;
    }
  }
  std::setlocale(LC_ALL, "C");
  QLocale::setDefault(before);
}

// One format in every window: the user's locale's short date and time, with seconds; a
// time the services keep as English text is shown the same way.
TEST(TimeStampsTest, EveryWindowShowsTheUsersLocale) {
  const QDateTime evening(QDate(2026, 12, 28), QTime(22, 58, 7));
  const QDateTime morning(QDate(2010, 3, 2), QTime(8, 5, 9));
  const struct {
    QLocale locale;
    const char* evening;
    const char* morning;
  } cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "12/28/26 10:58:07 PM", "3/2/10 8:05:09 AM"},
      {QLocale(QLocale::English, QLocale::UnitedKingdom), "28/12/2026 22:58:07", "02/03/2010 08:05:09"},
      {QLocale(QLocale::German, QLocale::Germany), "28.12.26 22:58:07", "02.03.10 08:05:09"},
  };
  const QLocale before;
  for (const auto& c : cases) {
    QLocale::setDefault(c.locale);
    const std::string name = c.locale.name().toStdString();
    EXPECT_EQ(ShownTime(evening), QString::fromLatin1(c.evening)) << name;
    EXPECT_EQ(ShownTime(morning), QString::fromLatin1(c.morning)) << name;
    // As the statistics and the definitions' release date keep it.
    EXPECT_EQ(ShownStoredTime(QStringLiteral("Mon Dec 28 2026, 10:58:07 PM")), QString::fromLatin1(c.evening)) << name;
    EXPECT_EQ(ShownStoredTime(FormatReleaseDate(QStringLiteral("2010-03-02T08:05:09"))), QString::fromLatin1(c.morning))
        << name;
    // A UTC time (a quarantine record's) is shown in local time.
    EXPECT_EQ(ShownTime(evening.toUTC()), QString::fromLatin1(c.evening)) << name;
  }
  QLocale::setDefault(before);
  for (const char* kept : {"N/A", "Disabled", "", "Mon Feb 30 2026, 10:58:07 PM"})
    EXPECT_EQ(ShownStoredTime(QString::fromLatin1(kept)), QString::fromLatin1(kept));
  EXPECT_EQ(ShownTime(QDateTime()), QStringLiteral("Invalid DateTime"));
}

TEST(PasswordPromptTest, OnlyTheRightPasswordEndsItWithOk) {
  ScriptedPrompts prompts;
  PasswordPrompt prompt(QStringLiteral("Secret"), prompts);
  prompt.show();
  QLineEdit* box = prompt.findChild<QLineEdit*>(QStringLiteral("1256"));
  auto* ok = prompt.findChild<QPushButton*>(QStringLiteral("1"));
  ASSERT_TRUE(box && ok);

  QTest::keyClicks(box, QStringLiteral("wrong"));
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_TRUE(prompt.isVisible());
  EXPECT_EQ(prompts.BoxTexts(), QStringList{QStringLiteral("Entered password is invalid")});
  EXPECT_EQ(prompts.boxes[0].title, QStringLiteral("System Protection Settings"));
  EXPECT_TRUE(box->text().isEmpty());

  QTest::keyClick(&prompt, Qt::Key_Escape);
  EXPECT_TRUE(prompt.isVisible());

  QTest::keyClicks(box, QStringLiteral("sECRET"));
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_FALSE(prompt.isVisible());
  EXPECT_EQ(prompt.result(), kIdOk);
}

class ConsoleFilesTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    InstallDefaults();
  }
  FakeServiceLinks links;
  RecordingTray tray;
  ScriptedPrompts prompts;
};

// A running program the scanner names by its process is shown in words, with host paths.
TEST_F(ConsoleFilesTest, ShownPathsAreHostPathsEvenInAProcessName) {
  const QString program = ShownPath(QStringLiteral("C:\\usr\\bin\\prog"));
  const QString library = ShownPath(QStringLiteral("C:\\usr\\lib\\lib.so"));
  ASSERT_FALSE(program.contains(u'\\')) << program.toStdString();
  const struct {
    const char* item;
    QString shown;
  } cases[] = {
      {"6121, C:\\usr\\bin\\prog", program + " (process 6121)"},
      {"6121,C:\\usr\\bin\\prog,C:\\usr\\lib\\lib.so", library + " in " + program + " (process 6121)"},
      {"12,notes", "12,notes"},
      {"Memory: 12", "Memory: 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownPath(QString::fromUtf8(c.item)), c.shown) << c.item;
}

TEST_F(ConsoleFilesTest, CoreVersionIsTheFirstLineOrNA) {
  EXPECT_EQ(ReadCoreVersion(), QStringLiteral("N/A"));
  WriteProgramFile("Definitions\\CoreVer.txt", "5.2.1\r\nsecond line\r\n");
  EXPECT_EQ(ReadCoreVersion(), QStringLiteral("5.2.1"));
}

TEST_F(ConsoleFilesTest, ATakenRecordNameMovesToTheNextFreeSecond) {
  const QDateTime at(QDate(2026, 12, 13), QTime(3, 59, 59));
  WriteProgramFile("Event\\20261213035959.xml", "<x/>");
  WriteProgramFile("Event\\20261213040000.xml", "<x/>");
  EXPECT_EQ(FreeRecordName(QStringLiteral("Event"), at), QStringLiteral("20261213040001.xml"));
  EXPECT_EQ(FreeRecordName(QStringLiteral("RealTime"), at), QStringLiteral("20261213035959.xml"));
}

// A record folder the console cannot write (here a file where the folder belongs): the
// user is told once a run, never again for each record; the same for lists not read.
TEST_F(ConsoleFilesTest, AnUnwrittenRecordIsSaidOnce) {
  Console console(links, tray, prompts, RecordingSeams(std::make_shared<SeamLog>()));
  EXPECT_TRUE(console.WriteEventRecord(QStringLiteral("RealTime"), QStringLiteral("Enabled")));
  EXPECT_TRUE(tray.Balloons().empty());
  std::filesystem::remove_all(HostPath("C:\\Program\\Event"));
  WriteProgramFile("Event", "not a folder");
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(console.WriteEventRecord(QStringLiteral("RealTime"), QStringLiteral("Enabled")));
  }
  // A list that cannot be read is said once too, on its own.
  for (int i = 0; i < 2; ++i) console.RecordsNotRead();
  const auto balloons = tray.Balloons();
  ASSERT_EQ(balloons.size(), 2u);
  EXPECT_TRUE(balloons[0].text.contains(QStringLiteral("records cannot be written"))) << balloons[0].text.toStdString();
  EXPECT_TRUE(balloons[1].text.contains(QStringLiteral("records cannot be read"))) << balloons[1].text.toStdString();
}

// An event record that cannot be saved is not uploaded: the uploader would find no file.
TEST_F(ConsoleFilesTest, OnlyASavedEventRecordIsUploaded) {
  std::string misc = ReadProgramFile("HwMisc.xml");
  const std::string off = "PolicyPort=\"1212\" Enabled=\"false\"";
  ASSERT_NE(misc.find(off), std::string::npos);
  misc.replace(misc.find(off), off.size(), "PolicyPort=\"1212\" Enabled=\"true\"");
  WriteProgramFile("HwMisc.xml", misc);
  const auto log = std::make_shared<SeamLog>();
  Console console(links, tray, prompts, RecordingSeams(log));

  ASSERT_TRUE(console.WriteEventRecord(QStringLiteral("Update"), QStringLiteral("Started")));
  EXPECT_TRUE(log->Has(QStringLiteral("UploadEventLog")));

  const std::filesystem::path events = HostPath(std::string(kProgramFolder) + "\\Event");
  std::filesystem::remove_all(events);
  WriteProgramFile("Event", "a file where the folder belongs");
  const auto seen = log->Lines().size();
  EXPECT_FALSE(console.WriteEventRecord(QStringLiteral("Update"), QStringLiteral("Started")));
  EXPECT_EQ(log->Lines().size(), seen);
}

TEST_F(ConsoleFilesTest, PasswordGateAsksOnlyWhenEnabled) {
  Console console(links, tray, prompts, RecordingSeams(std::make_shared<SeamLog>()));
  EXPECT_TRUE(console.PasswordGate(nullptr));
  EXPECT_TRUE(prompts.dialogs.isEmpty());

  std::string misc = ReadProgramFile("HwMisc.xml");
  const size_t qd = misc.find("<HwQd");
  ASSERT_NE(qd, std::string::npos);
  misc.replace(qd, misc.find("/>", qd) + 2 - qd, "<HwQd enabled=\"true\" text=\"Pw\"/>");
  WriteProgramFile("HwMisc.xml", misc);

  prompts.dialogScripts.push_back([](QDialog& dialog) {
    dialog.findChild<QLineEdit*>(QStringLiteral("1256"))->setText(QStringLiteral("pw"));
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("1")), Qt::LeftButton);
  });
  EXPECT_TRUE(console.PasswordGate(nullptr));
  prompts.dialogScripts.push_back([](QDialog& dialog) {
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("2")), Qt::LeftButton);
  });
  EXPECT_FALSE(console.PasswordGate(nullptr));
  EXPECT_EQ(prompts.dialogs, (QStringList{QStringLiteral("180"), QStringLiteral("180")}));

  // A settings file the user cannot read, or one without the password's element, shuts
  // the gate with a message: it never opens as if no password were set.
  const std::string withoutElement = misc.substr(0, misc.find("<HwQd")) + misc.substr(misc.find("/>", qd) + 2);
  for (const std::string& text : {std::string("not a settings file"), withoutElement}) {
    WriteProgramFile("HwMisc.xml", text);
    prompts.boxes.clear();
    EXPECT_FALSE(console.PasswordGate(nullptr)) << text;
    ASSERT_EQ(prompts.BoxTexts().size(), 1);
    EXPECT_TRUE(prompts.BoxTexts()[0].contains(QStringLiteral("cannot be read"))) << text;
  }
  EXPECT_EQ(prompts.dialogs.size(), 2);
}

}  // namespace
}  // namespace hwconsole
