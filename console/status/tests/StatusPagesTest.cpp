// The status, real-time, update and report pages and the update progress dialog,
// offscreen, on a throw-away machine with scripted service links and ports.
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "console/Console.h"
#include "console/ConsoleEvents.h"
#include "console/HostPaths.h"
#include "console/StatusMessages.h"
#include "console/testkit/RecordingSeams.h"
#include "console/status/RealtimePage.h"
#include "console/status/ReportPages.h"
#include "console/status/SystemStatusPage.h"
#include "console/status/UpdatePages.h"
#include "console/status/tests/StatusFixture.h"
#include "console/testkit/FakeServiceLinks.h"
#include "console/testkit/RecordingPorts.h"
#include "platform/clock.h"
#include "xml/HwApStatistics.h"

namespace hwconsole {
namespace {

using testing::FakeServiceLinks;
using testing::RecordingTray;
using testing::ScriptedPrompts;

constexpr const char* kQuarantineId = "{6F1B2C3D-0000-4000-8000-00000000ABCD}";

// The quarantine as the protection service keeps it: records in the quarantine folder;
// a restore puts the file back and drops the record, unless it is told to fail.
class QuarantineLinks : public FakeServiceLinks {
 public:
  // The program folder's files, as the fixture reaches them.
  std::function<bool(const std::string&)> exists;
  std::function<std::string(const std::string&)> read;
  std::function<void(const std::string&, const std::string&)> write;
  std::function<void(const std::string&)> remove;
  bool failRestore = false;
  std::function<void()> alsoOnRestore;  // what else a restore does where the file was
  QStringList calls;

  bool UnQuarantine(const QString& id) override {
    calls << "UnQuarantine " + id;
    if (failRestore || !exists(RecordName(id))) return true;
    write("restored.txt", "the user's file");
    if (alsoOnRestore) alsoOnRestore();
    remove(RecordName(id));
    return true;
  }
  bool DeleteQurantineThreat(const QString& id) override {
    calls << "DeleteQurantineThreat " + id;
    if (exists(RecordName(id))) remove(RecordName(id));
    return true;
  }
  std::optional<QString> GetQurantineRecord(const QString& id) override {
    if (!exists(RecordName(id))) return QString();
    return QString::fromStdString(read(RecordName(id)));
  }
  std::optional<QString> QurantineFile(const QString& path) override {
    calls << "QurantineFile " + path;
    return QString();
  }

 private:
  static std::string RecordName(const QString& id) { return "quarantine\\QR" + id.toStdString() + "7.xml"; }
};

class StatusPagesTest : public StatusFixture {
 protected:
  void SetUp() override {
    StatusFixture::SetUp();
    InstallDefaults();
    platform::SetFixedClock(1268040600000);  // Monday 8 March 2010, 09:30 UTC
    links.exists = [this](const std::string& name) { return ProgramFileExists(name); };
    links.read = [this](const std::string& name) { return ReadProgramFile(name); };
    links.write = [this](const std::string& name, const std::string& bytes) { WriteProgramFile(name, bytes); };
    links.remove = [this](const std::string& name) {
      std::filesystem::remove(HostPath(std::string(kProgramFolder) + "\\" + name));
    };
  }
  void Password(const char* text) const {
    WriteProgramFile("HwMisc.xml", std::string("<HwMisc><Console Server=\"\" PolicyPort=\"1212\" Enabled=\"false\"/>"
                                               "<HwQd enabled=\"true\" text=\"") +
                                       text + "\"/></HwMisc>");
  }
  // The user types text into the password prompt and presses OK.
  void Answer(const char* text) {
    prompts.dialogScripts.push_back([text](QDialog& dialog) {
      QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("1256")), QString::fromLatin1(text));
      QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("1")), Qt::LeftButton);
    });
  }
  static QString Text(QWidget& page, int id) {
    auto* label = page.findChild<QLabel*>(QString::number(id));
    return label ? label->text() : QStringLiteral("<none>");
  }
  static QPushButton* Button(QWidget& page, int id) { return page.findChild<QPushButton*>(QString::number(id)); }
  static QStringList Column(QTreeWidget* list, int column) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
    return texts;
  }
  void WriteRealtime(const std::string& stamp, const char* threat) const {
    WriteProgramFile("RealTime\\" + stamp + ".xml",
                     std::string("<RealTimeResults ThreatId=\"1\" ThreatName=\"") + threat +
                         "\" ThreatCategory=\"Trojan\" ThreatLevel=\"2\" ActionTaken=\"4\" Trace=\"C:\\x.exe\""
                         " ThreatDef=\"5.1\" DateTime=\"\"/>");
  }

  QuarantineLinks links;
  RecordingTray tray;
  ScriptedPrompts prompts;
  std::shared_ptr<SeamLog> log = std::make_shared<SeamLog>();
  Console console{links, tray, prompts, RecordingSeams(log)};
};

TEST_F(StatusPagesTest, SystemStatusShowsTheStateOfTheSuite) {
  WriteProgramFile("HwScanConfig.xml",
                   "<Scan-Config><ScanSchedules><ScanSchedule starttime=\"10:00\" enabled=\"true\" EnableSun=\"false\""
                   " EnableMon=\"true\" EnableTue=\"false\" EnableWed=\"false\" EnableThu=\"true\" EnableFri=\"false\""
                   " EnableSat=\"false\"/></ScanSchedules></Scan-Config>");
  WriteProgramFile("HwUpdateConfig.xml",
                   "<UpdateConfig AutomaticUpdate=\"true\" TimeInterval=\"4\" UpdateProfile=\"2\"/>");
  console.Ap().blocked = 2;
  console.Ap().quarantined = 3;
  console.Ap().badApplicationAction = 4;
  SystemStatusPage page(console, std::make_shared<DefVersionsBox>(), nullptr);
  page.show();
  EXPECT_EQ(Text(page, 1003), "Enabled");
  EXPECT_EQ(Text(page, 1004), "Disinfect/Quarantine");
  EXPECT_EQ(Text(page, 1005), "5");
  EXPECT_EQ(Text(page, 1019), "Enabled(Time interval:4 hrs)");
  EXPECT_EQ(Text(page, 1021), "N/A");
  EXPECT_EQ(Text(page, 1023), "3/8/10 10:00:00 AM");

  // Later in the day the next scan is Thursday's; the page shows it when told.
  platform::SetFixedClock(1268044200000);  // 10:30
  links.apStatus = 0;
  PostTo(console.StatusPage(), 1346);
  PostTo(console.StatusPage(), 1342);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(Text(page, 1023), "3/11/10 10:00:00 AM");
  EXPECT_EQ(Text(page, 1003), "Disabled");

  // A scan someone else ran shows while the page is open, unasked.
  CHwApStatistics::SetLastScanPerformed();
  EXPECT_TRUE(QTest::qWaitFor([&] { return Text(page, 1021) != "N/A"; }, 5000));
  EXPECT_TRUE(Text(page, 1021).startsWith("3/8/10")) << Text(page, 1021).toStdString();
}

// Update settings the page cannot read show as unknown, never as a schedule switched off.
TEST_F(StatusPagesTest, AnUnreadUpdateScheduleIsUnknownNotDisabled) {
  const struct {
    const char* name;
    const char* settings;  // none: no file
    QString shown;
  } cases[] = {
      {"no file", nullptr, QStringLiteral("Unknown: the update settings could not be read")},
      {"not a document", "<UpdateConfig", QStringLiteral("Unknown: the update settings could not be read")},
      {"switched off", "<UpdateConfig AutomaticUpdate=\"false\" TimeInterval=\"4\"/>", QStringLiteral("Disabled")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.settings != nullptr) {
      WriteProgramFile("HwUpdateConfig.xml", c.settings);
    } else {
      std::filesystem::remove(HostPath(std::string(kProgramFolder) + "\\HwUpdateConfig.xml"));
    }
    SystemStatusPage page(console, std::make_shared<DefVersionsBox>(), nullptr);
    EXPECT_EQ(Text(page, 1019), c.shown);
  }
}

TEST_F(StatusPagesTest, UpdatePageFollowsTheProfile) {
  const struct {
    const char* profile;
    const char* server;
    const char* path;
  } cases[] = {
      {"0", "Gloabal Update Server", "Harrowind Global Servers"},
      {"1", "Local Update Server", "second"},
      {"2", "Global Update Server", "Harrowind Global Servers"},
  };
  for (const auto& c : cases) {
    WriteProgramFile("HwUpdateConfig.xml",
                     std::string("<UpdateConfig AutomaticUpdate=\"false\" TimeInterval=\"6\" UpdateProfile=\"") +
                         c.profile +
                         "\"><localserver><Server name=\"first\" port=\"1111\" active=\"true\"/>"
                         "<Server name=\"off\" port=\"1111\" active=\"false\"/>"
                         "<Server name=\"second\" port=\"1111\" active=\"true\"/>"
                         "</localserver></UpdateConfig>");
    UpdatePage page(console, nullptr);
    EXPECT_EQ(Text(page, 1059), c.server) << c.profile;
    EXPECT_EQ(Text(page, 1061), c.path) << c.profile;
    EXPECT_EQ(Text(page, 1063), "Disabled") << c.profile;
    EXPECT_EQ(Text(page, 1064), "6 hr(s)") << c.profile;
  }
}

TEST_F(StatusPagesTest, NoSecondUpdateWhileTheAutomaticOneRuns) {
  links.automaticUpdateRunning = 1;
  UpdatePage page(console, nullptr);
  QTest::mouseClick(Button(page, 1065), Qt::LeftButton);
  EXPECT_EQ(prompts.BoxTexts(), QStringList{"The Automatic update is running"});
  EXPECT_FALSE(log->Has(QStringLiteral("UpdateProgress")));
  links.automaticUpdateRunning = 0;
  QTest::mouseClick(Button(page, 1065), Qt::LeftButton);
  EXPECT_TRUE(log->Has(QStringLiteral("UpdateProgress")));
}

// The host has no e-mail protection of its own: the mail row says so and switches nothing,
// while the real-time switch goes through the service and shows what the service did.
TEST_F(StatusPagesTest, OnlyTheRealtimeSwitchSwitchesAndTheMailRowSaysWhy) {
  RealtimePage page(console, nullptr);
  const QString mail =
      QStringLiteral("Enabled (no separate e-mail protection on this host: mail is checked by Realtime Protection)");
  EXPECT_EQ(Text(page, 1049), mail);
  ASSERT_NE(Button(page, 1039), nullptr);
  EXPECT_FALSE(Button(page, 1039)->isEnabled());
  QTest::mouseClick(Button(page, 1039), Qt::LeftButton);
  EXPECT_FALSE(links.Called(QStringLiteral("StopAp")));
  EXPECT_EQ(links.apStatus, 1);

  links.stopApAnswer = CallAnswer::kRefused;
  QTest::mouseClick(Button(page, 1030), Qt::LeftButton);
  EXPECT_TRUE(links.Called(QStringLiteral("StopAp")));
  EXPECT_EQ(prompts.BoxTexts(), QStringList{Console::SwitchRefusedText(CallAnswer::kRefused)});
  EXPECT_EQ(Text(page, 1048), "Enabled");

  links.stopApAnswer = CallAnswer::kDone;
  QTest::mouseClick(Button(page, 1030), Qt::LeftButton);
  EXPECT_EQ(links.apStatus, 0);
  EXPECT_EQ(Text(page, 1048), "Disabled");
  EXPECT_TRUE(Text(page, 1049).startsWith(QStringLiteral("Disabled (no separate")));
  QTest::mouseClick(Button(page, 1605), Qt::LeftButton);
  EXPECT_TRUE(links.Called(QStringLiteral("SartAp")));
  EXPECT_EQ(Text(page, 1048), "Enabled");
}

// A user the service refuses (outside the group) is told so, never shown protection off or
// a service that does not respond, and has nothing to switch.
TEST_F(StatusPagesTest, ARefusedUserIsToldWhyNotShownAState) {
  links.apReach = CallAnswer::kRefused;
  links.version.clear();
  RealtimePage realtime(console, nullptr);
  SystemStatusPage status(console, std::make_shared<DefVersionsBox>(), nullptr);
  const QString refused = QStringLiteral("you may not see this: ask to join the group harrowind");
  EXPECT_EQ(Text(realtime, 1048), refused);
  EXPECT_EQ(Text(realtime, 1049), refused);
  EXPECT_EQ(Text(status, 1003), refused);
  EXPECT_EQ(Text(status, 1017), refused);
  CHwApStatistics::SetLastScanPerformed();  // a member's scan: not this user's to see
  PostTo(console.StatusPage(), kStatusScanRefresh);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(Text(status, 1021), refused);
  UpdatePage update(console, nullptr);
  EXPECT_EQ(Text(update, 1054), refused);
  EXPECT_EQ(Text(update, 1056), refused);
  // No switch: its "Enable" or "Disable" would claim a state.
  for (QPushButton* button : realtime.findChildren<QPushButton*>()) {
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(button->isVisibleTo(&realtime)) << button->text().toStdString();
  }
  ASSERT_FALSE(tray.shown.empty());
  EXPECT_EQ(tray.Last().tip, "Harrowind Antivirus System\n" + refused);
  EXPECT_EQ(tray.Last().icon, kIconUnknown);  // not the red shield of protection off
  // The update the first run starts says the same, with no empty version.
  links.failing << QStringLiteral("Start");
  UpdateProgressDialog dialog(console, nullptr);
  EXPECT_EQ(Text(dialog, 1318), refused);
  EXPECT_EQ(Text(dialog, 1319), "Failed: the protection service refused it (ask to join the group harrowind)");
}

// A service never heard from gives no state: the page says it does not respond, with no
// picture and no switch claiming one, and the tray's shield is neither green nor red; the
// first state it gives shows both switches as they are, in the same place.
TEST_F(StatusPagesTest, NoSwitchClaimsAStateTheServiceNeverGave) {
  links.apReach = CallAnswer::kNoAnswer;
  RealtimePage page(console, nullptr);
  page.show();
  EXPECT_EQ(Text(page, 1048), "Not responding");
  for (QPushButton* button : page.findChildren<QPushButton*>())
    EXPECT_FALSE(button->isVisible()) << button->text().toStdString();
  EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("StatePicture"))->pixmap().isNull());
  ASSERT_FALSE(tray.shown.empty());
  EXPECT_EQ(tray.Last().icon, kIconUnknown);
  EXPECT_EQ(tray.Last().tip, "Harrowind Antivirus System\nThe protection service is not responding");
  const QRect before = page.findChild<QPushButton*>()->geometry();

  links.apReach = CallAnswer::kDone;
  links.apStatus = 1;
  QCoreApplication::sendEvent(&page, std::make_unique<HwEvent>(kApStateChanged).get());
  EXPECT_EQ(Text(page, 1048), "Enabled");
  ASSERT_NE(Button(page, 1030), nullptr);
  ASSERT_NE(Button(page, 1039), nullptr);
  EXPECT_TRUE(Button(page, 1030)->isVisible());
  EXPECT_TRUE(Button(page, 1030)->isEnabled());
  EXPECT_TRUE(Button(page, 1039)->isVisible());
  EXPECT_EQ(Button(page, 1030)->text(), "Disable");
  EXPECT_EQ(Button(page, 1030)->geometry(), before);
  EXPECT_EQ(tray.Last().icon, kIconProtected);
}

TEST_F(StatusPagesTest, UpdateProgressEndsWithItsOutcome) {
  const struct {
    long status;
    const char* shown;
    const char* balloon;
    const char* event;
  } cases[] = {
      {3, "Completed", "Update process has completed", "Completed"},
      {4, "Already upto date. No update necassary", "Already upto date. No update necassary", "Completed"},
      {7, "Failed", "Update process has Failed", "Failed"},
      {2, "Cancelled", "Update process has cancelled", "Cancelled"},
  };
  for (const auto& c : cases) {
    tray.shown.clear();
    UpdateProgressDialog dialog(console, nullptr);
    EXPECT_FALSE(Button(dialog, 1)->isEnabled());
    EXPECT_TRUE(links.Called(QStringLiteral("Start")));
    PostTo(console.UpdateSlots().progressDialog,
           std::make_unique<RecordEvent<DefsDownloadInfo>>(kDefsDownloadProgress, DefsDownloadInfo{"1025", 0, 10, 4}));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Text(dialog, 1319), "Downloading...");
    PostTo(console.UpdateSlots().progressDialog,
           std::make_unique<RecordEvent<DefsDownloadInfo>>(kDefsDownloadProgress, DefsDownloadInfo{"1025", c.status}));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Text(dialog, 1319), c.shown);
    // The bar stops with the run: no longer busy, full only when the run completed.
    const auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("1317"));
    EXPECT_EQ(bar->maximum(), 1) << c.shown;
    EXPECT_EQ(bar->value(), std::string_view(c.event) == "Completed" ? 1 : 0) << c.shown;
    EXPECT_TRUE(Button(dialog, 1)->isEnabled()) << c.shown;
    EXPECT_FALSE(Button(dialog, 2)->isEnabled()) << c.shown;
    const auto balloons = tray.Balloons();
    ASSERT_EQ(balloons.size(), 2u) << c.shown;
    EXPECT_EQ(balloons[0].text, "Update process has started");
    EXPECT_EQ(balloons[1].text, c.balloon);
  }
  // Each run wrote its Started and its outcome into the event records.
  RecordReportPage events(console, hwstatus::RecordKind::Event, nullptr);
  EXPECT_EQ(Column(events.List(), 2).count("Started"), 4);
  EXPECT_EQ(Column(events.List(), 2).count("Completed"), 2);
  EXPECT_EQ(Column(events.List(), 2).count("Failed"), 1);
}

// The Events page shows the events there are when it is shown, the newest first.
TEST_F(StatusPagesTest, TheEventsPageShowsTheLatestEventsFirstWhenShown) {
  const auto write = [this](const char* name, const char* event) {
    WriteProgramFile(std::string("Event\\") + name,
                     std::string("<HwEventLog Module=\"RealTime\" Event=\"") + event + "\"/>");
  };
  write("20100308093000.xml", "Enabled");
  RecordReportPage page(console, hwstatus::RecordKind::Event, nullptr);
  write("20100308094500.xml", "Disabled");
  write("20100308091500.xml", "Started");
  page.show();
  EXPECT_EQ(Column(page.List(), 2), QStringList({"Disabled", "Enabled", "Started"}));
}

TEST_F(StatusPagesTest, AnUpdateTheServiceDidNotStartEndsAtOnceSayingWhy) {
  links.failing << QStringLiteral("Start");
  UpdateProgressDialog dialog(console, nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Harrowind Update"));
  EXPECT_EQ(Text(dialog, 1319), "Failed: the protection service did not start the update");
  EXPECT_TRUE(Button(dialog, 1)->isEnabled());
  EXPECT_FALSE(Button(dialog, 2)->isEnabled());
  EXPECT_EQ(dialog.findChild<QProgressBar*>(QStringLiteral("1317"))->maximum(), 1);
  EXPECT_TRUE(tray.Balloons().empty());  // no "has started"
}

// The switch shows what the service did: a refused or unanswered Disable leaves the page,
// the tray, HwApConfig.xml and the records as they were, and says why.
TEST_F(StatusPagesTest, TheRealtimeSwitchShowsWhatTheServiceDid) {
  const struct {
    CallAnswer answer;
    const char* shown;
    const char* box;  // empty: none
  } cases[] = {
      {CallAnswer::kDone, "Disabled", ""},
      {CallAnswer::kRefused, "Enabled",
       "The Realtime Protection was not changed: the protection service refused it (an administrator's "
       "authorisation is needed)"},
      {CallAnswer::kNoAnswer, "Enabled",
       "The Realtime Protection was not changed: the protection service is not responding"},
  };
  for (const auto& c : cases) {
    InstallDefaults();
    const std::string apConfig = ReadProgramFile("HwApConfig.xml");
    links.apStatus = 1;
    links.stopApAnswer = c.answer;
    prompts.boxes.clear();
    tray.shown.clear();
    RealtimePage page(console, nullptr);
    RecordReportPage before(console, hwstatus::RecordKind::Event, nullptr);
    const int records = before.List()->topLevelItemCount();
    QTest::mouseClick(Button(page, 1030), Qt::LeftButton);
    EXPECT_EQ(Text(page, 1048), c.shown);
    ASSERT_FALSE(tray.shown.empty());
    EXPECT_EQ(tray.Last().icon, c.answer == CallAnswer::kDone ? kIconUnprotected : kIconProtected);
    RecordReportPage after(console, hwstatus::RecordKind::Event, nullptr);
    if (*c.box == 0) {
      EXPECT_TRUE(prompts.BoxTexts().isEmpty());
      EXPECT_NE(ReadProgramFile("HwApConfig.xml").find("<ApConfig Enabled=\"false\""), std::string::npos);
      EXPECT_EQ(after.List()->topLevelItemCount(), records + 1);
    } else {
      EXPECT_EQ(prompts.BoxTexts(), QStringList{QString::fromUtf8(c.box)});
      EXPECT_EQ(ReadProgramFile("HwApConfig.xml"), apConfig);
      EXPECT_EQ(after.List()->topLevelItemCount(), records);
    }
  }
}

TEST_F(StatusPagesTest, CancelUpdateStopsTheRunAndEnablesOk) {
  UpdateProgressDialog dialog(console, nullptr);
  dialog.reject();  // closing the window while it runs does nothing
  QTest::mouseClick(Button(dialog, 2), Qt::LeftButton);
  EXPECT_TRUE(links.Called(QStringLiteral("Stop")));
  EXPECT_TRUE(Button(dialog, 1)->isEnabled());
  EXPECT_FALSE(Button(dialog, 2)->isEnabled());
  QTest::mouseClick(Button(dialog, 1), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(StatusPagesTest, RealtimeReportsOldestFirstAndNewOnTop) {
  WriteRealtime("20100307140509", "Second");
  WriteRealtime("20100101000000", "First");
  WriteRealtime("20100308090000", "Third");
  WriteProgramFile("RealTime\\20100308090100.xml", "not a record");
  RecordReportPage page(console, hwstatus::RecordKind::RealTime, nullptr);
  EXPECT_EQ(Column(page.List(), 1), (QStringList{"First", "Second", "Third"}));
  EXPECT_EQ(page.List()->topLevelItem(1)->text(0), "3/7/10 2:05:09 PM");
  EXPECT_EQ(page.List()->topLevelItem(1)->text(3), "Qurantined");

  WriteRealtime("20100308093000", "Live");
  PostTo(console.Ap().realtimeReportThread, kRealtimeRecordSaved, 0, QStringLiteral("20100308093000.xml"));
  PostTo(console.Ap().realtimeReportThread, kRealtimeRecordSaved, 0, QStringLiteral("..\\HwMisc.xml"));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(Column(page.List(), 1), (QStringList{"Live", "First", "Second", "Third"}));
  EXPECT_EQ(page.List()->topLevelItem(0)->text(0), "3/8/10 9:30:00 AM");
}

TEST_F(StatusPagesTest, ClearingDeletesExactlyTheSelectedRecords) {
  const char* names[] = {"20100301000000", "20100302000000", "20100303000000", "20100304000000", "20100305000000"};
  for (const char* name : names) {
    WriteProgramFile(std::string("Event\\") + name + ".xml", "<HwEventLog Module=\"Update\" Event=\"Started\"/>");
  }
  RecordReportPage page(console, hwstatus::RecordKind::Event, nullptr);
  ASSERT_EQ(page.List()->topLevelItemCount(), 5);
  page.List()->topLevelItem(1)->setSelected(true);
  page.List()->topLevelItem(3)->setSelected(true);
  QTest::mouseClick(Button(page, 1235), Qt::LeftButton);
  EXPECT_EQ(page.List()->topLevelItemCount(), 3);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ProgramFileExists(std::string("Event\\") + names[i] + ".xml"), i != 1 && i != 3) << names[i];
  }
}

TEST_F(StatusPagesTest, DetailButtonsOpenTheRecordOfTheFirstSelectedRow) {
  WriteRealtime("20100307140509", "Trojan.Test");
  WriteProgramFile("ManualScan\\20100307140509.xml",
                   "<QdfwDuviroDigineResults><summary threatDefinitionVersion=\"1234\" scanDescription=\"Quick Scan\">"
                   "<scannerResults><numThreats found=\"0\"/></scannerResults>"
                   "<cleanerResults><numThreats total=\"0\"/></cleanerResults></summary></QdfwDuviroDigineResults>");
  QStringList opened;
  const auto record = [&](QDialog& dialog) {
    opened << QString::fromLatin1(dialog.metaObject()->className());
    dialog.reject();
  };
  RecordReportPage realtime(console, hwstatus::RecordKind::RealTime, nullptr);
  QTest::mouseClick(Button(realtime, 1078), Qt::LeftButton);  // nothing selected: nothing opens
  EXPECT_TRUE(prompts.dialogs.isEmpty());
  realtime.List()->topLevelItem(0)->setSelected(true);
  prompts.dialogScripts.push_back(record);
  QTest::mouseClick(Button(realtime, 1078), Qt::LeftButton);

  RecordReportPage scans(console, hwstatus::RecordKind::ManualScan, nullptr);
  EXPECT_FALSE(Button(scans, 1078)->isEnabled());
  EXPECT_FALSE(Button(scans, 1235)->isEnabled());
  QTest::mouseClick(Button(scans, 1079), Qt::LeftButton);
  EXPECT_TRUE(Button(scans, 1078)->isEnabled());
  prompts.dialogScripts.push_back(record);
  QTest::mouseClick(Button(scans, 1078), Qt::LeftButton);
  EXPECT_EQ(opened, (QStringList{"hwconsole::ThreatDetailsDialog", "hwconsole::ScanResultDialog"}));
}

class QuarantineReportTest : public StatusPagesTest {
 protected:
  void SetUp() override {
    StatusPagesTest::SetUp();
    WriteProgramFile(std::string("quarantine\\QR") + kQuarantineId + "7.xml",
                     std::string("<QdfwQuarantineRecordXML quarantineId=\"") + kQuarantineId +
                         "\" threatId=\"7\" name=\"Worm.Test\" category=\"Worm\" level=\"5\""
                         " dateTimeStampUTC=\"2010-03-22T17:15:59\" Source=\"1\"><fixes>"
                         "<fix traceType=\"1\" dispValue=\"C:\\Docs\\w.exe\"/></fixes>"
                         "</QdfwQuarantineRecordXML>");
  }
  QTreeWidget* SelectFirst(QuarantineReportPage& page) {
    EXPECT_EQ(page.List()->topLevelItemCount(), 1);
    page.List()->topLevelItem(0)->setSelected(true);
    return page.List();
  }
};

TEST_F(QuarantineReportTest, RowsShowTheRecord) {
  QuarantineReportPage page(console, nullptr);
  ASSERT_EQ(page.List()->topLevelItemCount(), 1);
  const QTreeWidgetItem* row = page.List()->topLevelItem(0);
  EXPECT_EQ(row->text(0), "3/22/10 5:15:59 PM");
  EXPECT_EQ(row->text(1), "Worm.Test");
  EXPECT_EQ(row->text(3), "Low");
  EXPECT_EQ(row->text(4), "Realtime Protection");
  // Where the file was, as the user knows the path.
  EXPECT_EQ(row->text(5), ShownPath(QStringLiteral("C:\\Docs\\w.exe")));
  EXPECT_EQ(row->text(5), QString::fromStdString(HostPath("C:\\Docs\\w.exe")));
  EXPECT_EQ(row->data(0, Qt::UserRole).toString(), QString("QR") + kQuarantineId + "7.xml");
}

// Who quarantined each item, from its record's Source as the scanner (0), real-time
// protection (2, and 1 in older records) and the protection service for a file the user
// quarantined by hand (3) write it.
TEST_F(QuarantineReportTest, QuarantinedByNamesTheScannerProtectionOrTheUser) {
  const struct {
    int source;
    const char* shown;
  } cases[] = {{0, "Scanner"}, {1, "Realtime Protection"}, {2, "Realtime Protection"}, {3, "User"}};
  for (const auto& c : cases) {
    WriteProgramFile(std::string("quarantine\\QR") + kQuarantineId + "7.xml",
                     std::string("<QdfwQuarantineRecordXML quarantineId=\"") + kQuarantineId +
                         "\" threatId=\"7\" name=\"Worm.Test\" category=\"Worm\" level=\"5\""
                         " dateTimeStampUTC=\"2010-03-22T17:15:59\" Source=\"" +
                         std::to_string(c.source) + "\"><fixes/></QdfwQuarantineRecordXML>");
    QuarantineReportPage page(console, nullptr);
    ASSERT_EQ(page.List()->topLevelItemCount(), 1);
    EXPECT_EQ(page.List()->topLevelItem(0)->text(4), c.shown) << c.source;
  }
}

// A user who may not open the quarantine folder (anyone but root) sees the records the
// service lets it see, and their details from the service's text; when the service gives
// no list either, the user is told once.
TEST_F(QuarantineReportTest, WithoutTheFolderTheServiceListsTheUsersRecords) {
  const std::string record = ReadProgramFile(std::string("quarantine\\QR") + kQuarantineId + "7.xml");
  std::filesystem::remove_all(HostPath(std::string(kProgramFolder) + "\\quarantine"));
  links.quarantined = {QString::fromStdString(record)};
  {
    QuarantineReportPage page(console, nullptr);
    ASSERT_EQ(page.List()->topLevelItemCount(), 1);
    EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("QuarantineUnread"))->isHidden());
    EXPECT_EQ(page.List()->topLevelItem(0)->text(1), "Worm.Test");
    page.List()->topLevelItem(0)->setSelected(true);
    QTest::mouseClick(Button(page, 1078), Qt::LeftButton);
    EXPECT_EQ(prompts.dialogs, QStringList{"ThreatDetailsDialog"});
    EXPECT_TRUE(tray.Balloons().empty());
  }
  links.ap = false;
  QuarantineReportPage first(console, nullptr);
  QuarantineReportPage second(console, nullptr);
  EXPECT_EQ(first.List()->topLevelItemCount(), 0);
  // The page says why its list is empty, not only the balloon.
  const auto* unread = first.findChild<QLabel*>(QStringLiteral("QuarantineUnread"));
  ASSERT_NE(unread, nullptr);
  EXPECT_FALSE(unread->isHidden());
  EXPECT_TRUE(unread->text().startsWith(QStringLiteral("The quarantine cannot be listed:")))
      << unread->text().toStdString();
  ASSERT_EQ(tray.Balloons().size(), 1u);
  EXPECT_TRUE(tray.Balloons()[0].text.contains(QStringLiteral("cannot be read")))
      << tray.Balloons()[0].text.toStdString();
}

TEST_F(QuarantineReportTest, UnquarantineNeedsThePasswordAndKeepsWhatWasNotRestored) {
  Password("Secret");
  QuarantineReportPage page(console, nullptr);
  QTreeWidget* list = SelectFirst(page);

  Answer("wrong");
  QTest::mouseClick(Button(page, 1080), Qt::LeftButton);
  EXPECT_TRUE(links.calls.isEmpty());
  EXPECT_EQ(list->topLevelItemCount(), 1);

  links.failRestore = true;
  prompts.boxes.clear();
  Answer("SECRET");
  QTest::mouseClick(Button(page, 1080), Qt::LeftButton);
  EXPECT_EQ(links.calls, QStringList{QString("UnQuarantine ") + kQuarantineId});
  EXPECT_EQ(list->topLevelItemCount(), 1);
  EXPECT_FALSE(ProgramFileExists("restored.txt"));
  // The user is told what stayed.
  ASSERT_EQ(prompts.BoxTexts().size(), 1);
  EXPECT_TRUE(prompts.BoxTexts()[0].startsWith(QStringLiteral("Not restored:"))) << prompts.BoxTexts()[0].toStdString();
  EXPECT_TRUE(prompts.BoxTexts()[0].contains(QStringLiteral("Worm.Test"))) << prompts.BoxTexts()[0].toStdString();
  prompts.boxes.clear();

  links.failRestore = false;
  Answer("secret");
  list->topLevelItem(0)->setSelected(true);
  QTest::mouseClick(Button(page, 1080), Qt::LeftButton);
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_TRUE(ProgramFileExists("restored.txt"));
  EXPECT_TRUE(prompts.BoxTexts().isEmpty());
}

// A restore that moves a file of the user's aside says so and where it is kept; one that
// found the place free says nothing.
TEST_F(QuarantineReportTest, ARestoreThatMovesTheUsersFileAsideSaysWhere) {
  WriteHostFile("C:\\Docs\\w.exe", "the user's new file");
  WriteHostFile("C:\\Docs\\w.exe.{00000000-1111-2222-3333-444444444444}.bak", "an older copy, kept before");
  const std::string kept = HostPath("C:\\Docs\\w.exe.{6F1B2C3D-0000-4000-8000-000000000001}.bak");
  links.alsoOnRestore = [&] {
    std::filesystem::rename(HostPath("C:\\Docs\\w.exe"), kept);
    WriteHostFile("C:\\Docs\\w.exe", "the restored file");
  };
  Password("secret");
  Answer("secret");
  QuarantineReportPage page(console, nullptr);
  SelectFirst(page);
  QTest::mouseClick(Button(page, 1080), Qt::LeftButton);
  EXPECT_EQ(page.List()->topLevelItemCount(), 0);
  ASSERT_EQ(prompts.BoxTexts().size(), 1);
  EXPECT_EQ(prompts.BoxTexts()[0],
            "Restored. A file found where a restored file belongs was moved aside and kept as:\n" +
                QString::fromStdString(kept));
}

// The open list follows items quarantined and restored by other hands, newest first, the
// selection kept; a path longer than its column is elided in the middle, whole in its tip.
TEST_F(QuarantineReportTest, TheOpenListFollowsTheItemsNewestFirst) {
  const auto record = [](const char* guid, const char* name, const char* time, const std::string& path) {
    return std::string("<QdfwQuarantineRecordXML quarantineId=\"") + guid + "\" threatId=\"7\" name=\"" + name +
           "\" category=\"Worm\" level=\"5\" dateTimeStampUTC=\"" + time +
           "\" Source=\"0\"><fixes><fix traceType=\"1\" dispValue=\"" + path + "\"/></fixes></QdfwQuarantineRecordXML>";
  };
  const std::string longPath = "C:\\Docs\\" + std::string(200, 'x') + "\\w.exe";
  WriteProgramFile("quarantine\\QR{00000000-0000-4000-8000-000000000002}7.xml",
                   record("{00000000-0000-4000-8000-000000000002}", "Newest", "2011-01-01T00:00:00", longPath));
  QuarantineReportPage page(console, nullptr);
  page.show();
  const auto names = [&page] {
    QStringList shown;
    for (int i = 0; i < page.List()->topLevelItemCount(); ++i) shown << page.List()->topLevelItem(i)->text(1);
    return shown;
  };
  EXPECT_EQ(names(), (QStringList{"Newest", "Worm.Test"}));
  EXPECT_EQ(page.List()->textElideMode(), Qt::ElideMiddle);
  EXPECT_EQ(page.List()->topLevelItem(0)->toolTip(5), QString::fromStdString(HostPath(longPath)));
  page.List()->topLevelItem(1)->setSelected(true);

  // Another hand quarantines an older item and restores the newest.
  WriteProgramFile("quarantine\\QR{00000000-0000-4000-8000-000000000001}7.xml",
                   record("{00000000-0000-4000-8000-000000000001}", "Oldest", "2009-01-01T00:00:00", "C:\\o.exe"));
  links.remove("quarantine\\QR{00000000-0000-4000-8000-000000000002}7.xml");
  page.hide();
  page.show();
  EXPECT_EQ(names(), (QStringList{"Worm.Test", "Oldest"}));
  ASSERT_EQ(page.List()->selectedItems().size(), 1);
  EXPECT_EQ(page.List()->selectedItems()[0]->text(1), "Worm.Test");
}

TEST_F(QuarantineReportTest, DeleteFromComputerDropsTheRowOnceGone) {
  QuarantineReportPage page(console, nullptr);
  SelectFirst(page);
  QTest::mouseClick(Button(page, 1081), Qt::LeftButton);
  EXPECT_EQ(links.calls, QStringList{QString("DeleteQurantineThreat ") + kQuarantineId});
  EXPECT_EQ(page.List()->topLevelItemCount(), 0);
}

TEST_F(QuarantineReportTest, QuarantiningAMissingPathCallsNothing) {
  QuarantineReportPage page(console, nullptr);
  auto* path = page.findChild<QLineEdit*>(QStringLiteral("1083"));
  QTest::keyClicks(path, QStringLiteral("C:\\Program\\missing.exe"));
  ASSERT_TRUE(Button(page, 1085)->isEnabled());
  QTest::mouseClick(Button(page, 1085), Qt::LeftButton);
  EXPECT_TRUE(links.calls.isEmpty());
  EXPECT_TRUE(path->text().isEmpty());
  EXPECT_FALSE(Button(page, 1085)->isEnabled());

  WriteProgramFile("present.exe", "MZ");
  QTest::keyClicks(path, QStringLiteral("C:\\Program\\present.exe"));
  QTest::mouseClick(Button(page, 1085), Qt::LeftButton);
  EXPECT_EQ(links.calls, QStringList{"QurantineFile C:\\Program\\present.exe"});
}

TEST_F(QuarantineReportTest, BrowseGivesAHostPathAndTheFileIsQuarantinedByItsDrivePath) {
  QuarantineReportPage page(console, nullptr);
  WriteProgramFile("chosen.exe", "MZ");
  // The file chooser answers host paths; the service is asked with the drive path.
  prompts.choices.push_back(QString::fromStdString(HostPath("C:\\Program\\chosen.exe")));
  QTest::mouseClick(Button(page, 1084), Qt::LeftButton);
  ASSERT_TRUE(Button(page, 1085)->isEnabled());
  QTest::mouseClick(Button(page, 1085), Qt::LeftButton);
  EXPECT_EQ(links.calls, QStringList{"QurantineFile C:\\Program\\chosen.exe"});
  // The fake quarantines nothing: the user is told, not left guessing.
  const QStringList boxes = prompts.BoxTexts();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0].contains(QStringLiteral("could not be quarantined"))) << boxes[0].toStdString();

  links.calls.clear();
  prompts.boxes.clear();
  auto* path = page.findChild<QLineEdit*>(QStringLiteral("1083"));
  QTest::keyClicks(path, QStringLiteral("/no-drive-holds-this/x.exe"));
  QTest::mouseClick(Button(page, 1085), Qt::LeftButton);
  EXPECT_TRUE(links.calls.isEmpty());
  EXPECT_EQ(prompts.BoxTexts(), QStringList{"/no-drive-holds-this/x.exe lies on no drive of the machine."});
}

}  // namespace
}  // namespace hwconsole
