// The protection control against a recording protection library and a scripted engine:
// the calls at start, the allowed processes, ApplySettings, start and stop, and the
// report callback's event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/testkit/MachineFixture.h"
#include "services/ap/ApCallbacks.h"
#include "services/ap/ApService.h"
#include "services/ap/RecordObject.h"
#include "services/ap/RecordOwner.h"
#include "services/ap/tests/ApTestKit.h"

namespace apsvc {
namespace {

using ::testing::ElementsAre;
using testing::CallLog;

constexpr std::uint32_t kOwnPid = 4242;

class ApControlTest : public ::testing::Test {
 protected:
  ApControlTest() {
    ApSettings& settings = *settings_.settings;
    settings.enabled = true;
    settings.badApplicationAction = 2;
    settings.unknownApplicationAction = 0;
    settings.suspiciousApplicationAction = 6;
    settings.userExtensionsEnabled = true;
    settings.extensions = {"EXE", "COM"};
    scansvc::ScanExclusionSettings exclusions;
    exclusions.foldersExcluded = true;
    exclusions.folders = {"C:\\Temp"};
    exclusions.extensionsExcluded = false;
    exclusions.extensions = {"TXT"};
    settings.exclusions = exclusions;
  }
  // The log from the first entry that starts with prefix.
  CallLog From(const std::string& prefix) {
    const auto it =
        std::find_if(log_.begin(), log_.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    return CallLog(it, log_.end());
  }

  CallLog log_;
  testing::RecordingLibrary library_{log_};
  testing::ScriptedEngine engine_{log_};
  testing::TableSettings settings_;
  testing::KeptSecurityCenter securityCenter_;
  ApServiceCore core_{ApServiceDeps{library_, engine_, settings_, securityCenter_, "C:\\Program", kOwnPid}};
};

TEST_F(ApControlTest, StartConfiguresTheLibraryThenStartsItThenAppliesExtensionsExclusionsAndTheOwnPid) {
  core_.Start();
  CallLog expected = {"QdfwOpenDuviroDigineW", "QDAPSetPromptCallback", "QDAPSetNotifyCallback",
                      "QDAPSetReportCallback", "QDAPSetLoggerCallback"};
  // The monitor steps: id range, kind, action (bad 2, unknown 0, suspicious 6).
  const struct {
    int first, last, kind, action;
  } steps[] = {{1001, 1010, 2, 0}, {1001, 1010, 5, 0}, {2001, 2003, 2, 0}, {2001, 2003, 5, 0}, {3001, 3002, 2, 0},
               {3001, 3002, 2, 0}, {1001, 1010, 3, 2}, {1001, 1010, 6, 2}, {2001, 2003, 3, 2}, {2001, 2003, 6, 2},
               {3001, 3002, 3, 2}, {3001, 3002, 3, 2}, {1001, 1010, 1, 0}, {2001, 2003, 1, 0}, {3001, 3002, 1, 0},
               {1001, 1010, 4, 6}, {2001, 2003, 4, 6}, {3001, 3002, 4, 6}};
  for (const auto& step : steps) {
    for (int id = step.first; id <= step.last; ++id) {
      expected.push_back("QDAPSetMonitorActive " + std::to_string(id));
      expected.push_back("QDAPSetMonitorAction " + std::to_string(id) + " " + std::to_string(step.kind) + " " +
                         std::to_string(step.action));
    }
  }
  for (const char* line :
       {"QDAPStart", "QDAPSetExtensionList EXE COM", "QdfwClearUserKnownEntityList", "QdfwAddUserKnownEntity 6",
        "QDAPClearCache", "QDAPRemoveAllAllowedPids", "QDAPAddAllowedPid 4242"})
    expected.push_back(line);
  EXPECT_EQ(log_, expected);
  EXPECT_TRUE(core_.EnabledAtStart());
}

TEST_F(ApControlTest, AllowPidsReplacesTheListAndKeepsTheOwnPidLast) {
  core_.Start();
  core_.Ap().AllowPids({});
  EXPECT_THAT(library_.allowed, ElementsAre(kOwnPid));
  core_.Ap().AllowPids({7, 9});
  EXPECT_THAT(library_.allowed, ElementsAre(7u, 9u, kOwnPid));
  // ApplySettings applies the stored list again.
  library_.allowed.clear();
  core_.Ap().ApplySettings();
  EXPECT_THAT(library_.allowed, ElementsAre(7u, 9u, kOwnPid));
}

TEST_F(ApControlTest, ApplySettingsWithProtectionOffOnlyStops) {
  core_.Start();
  log_.clear();
  settings_.settings->enabled = false;
  core_.Ap().ApplySettings();
  EXPECT_THAT(log_, ElementsAre("QDAPStop"));
  EXPECT_EQ(core_.Ap().GetApStatus(), 0);
}

// Each switch ApplySettings makes is told, so the bus logs it as StopAp and SartAp log theirs.
TEST_F(ApControlTest, ApplySettingsSaysWhenItSwitchedProtection) {
  core_.Start();
  const struct {
    std::optional<bool> enabled;  // none: the file does not read
    std::uint32_t startResult;
    ProtectionSwitch switched;
  } steps[] = {
      {true, QDAP_ERROR_SUCCESS, ProtectionSwitch::kNone},
      {false, QDAP_ERROR_SUCCESS, ProtectionSwitch::kOff},
      {false, QDAP_ERROR_SUCCESS, ProtectionSwitch::kNone},
      {std::nullopt, QDAP_ERROR_SUCCESS, ProtectionSwitch::kNone},
      {true, QDAP_ERROR_INTERNAL, ProtectionSwitch::kOnFailed},
      {true, QDAP_ERROR_SUCCESS, ProtectionSwitch::kOn},
  };
  const ApSettings kept = *settings_.settings;
  for (const auto& step : steps) {
    settings_.settings.reset();
    if (step.enabled) {
      settings_.settings = kept;
      settings_.settings->enabled = *step.enabled;
    }
    library_.startResult = step.startResult;
    EXPECT_EQ(core_.Ap().ApplySettings(), step.switched) << (step.enabled ? *step.enabled : -1);
  }
  EXPECT_EQ(core_.Ap().GetApStatus(), 1);
}

TEST_F(ApControlTest, ApplySettingsWithUserExtensionsOffKeepsThePreviousList) {
  core_.Start();
  settings_.settings->userExtensionsEnabled = false;
  settings_.settings->extensions = {"DLL"};
  log_.clear();
  core_.Ap().ApplySettings();
  EXPECT_TRUE(std::none_of(log_.begin(), log_.end(),
                           [](const std::string& l) { return l.rfind("QDAPSetExtensionList", 0) == 0; }));
  EXPECT_THAT(*library_.extensions, ElementsAre("EXE", "COM"));
  // Protection running: no second start; the exclusions are applied and the cache cleared.
  EXPECT_TRUE(std::count(log_.begin(), log_.end(), "QDAPStart") == 0);
  EXPECT_THAT(From("QdfwClearUserKnownEntityList"),
              ElementsAre("QdfwClearUserKnownEntityList", "QdfwAddUserKnownEntity 6", "QDAPClearCache",
                          "QDAPRemoveAllAllowedPids", "QDAPAddAllowedPid 4242"));
}

TEST_F(ApControlTest, SartApAnswersOneWhileRunningWithoutASecondStartAndZeroWhenTheStartFails) {
  core_.Start();
  log_.clear();
  EXPECT_EQ(core_.Ap().SartAp(), 1);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "QDAPStart"), 0);
  core_.Ap().StopAp();
  EXPECT_EQ(core_.Ap().GetApStatus(), 0);
  library_.startResult = QDAP_ERROR_INTERNAL;
  EXPECT_EQ(core_.Ap().SartAp(), 0);
  library_.startResult = QDAP_ERROR_SUCCESS;
  EXPECT_EQ(core_.Ap().SartAp(), 1);
  EXPECT_EQ(core_.Ap().GetApStatus(), 1);
}

TEST_F(ApControlTest, GetApStatusSaysPartialWhileAMountIsNotWatched) {
  core_.Start();
  library_.partial = true;
  EXPECT_EQ(core_.Ap().GetApStatus(), kApStatusPartial);
  library_.partial = false;
  EXPECT_EQ(core_.Ap().GetApStatus(), kApStatusOn);
  library_.partial = true;
  core_.Ap().StopAp();
  EXPECT_EQ(core_.Ap().GetApStatus(), kApStatusOff);
}

TEST_F(ApControlTest, SartApAfterAStartWithProtectionOffConfiguresTheLibraryAsAStartDoes) {
  settings_.settings->enabled = false;
  core_.Start();
  ASSERT_EQ(std::count(log_.begin(), log_.end(), "QDAPStart"), 0);
  log_.clear();
  EXPECT_EQ(core_.Ap().SartAp(), 1);
  // The monitors' actions are set before the start (a known-bad finding refused, 2), and the
  // rest follows it as at a start with protection on.
  const auto at = [&](const std::string& line) { return std::find(log_.begin(), log_.end(), line) - log_.begin(); };
  EXPECT_LT(at("QDAPSetMonitorAction 1001 3 2"), at("QDAPStart"));
  const CallLog started = From("QDAPStart");
  ASSERT_GE(started.size(), 7u);
  EXPECT_EQ(CallLog(started.begin(), started.begin() + 7),
            (CallLog{"QDAPStart", "QDAPSetExtensionList EXE COM", "QdfwClearUserKnownEntityList",
                     "QdfwAddUserKnownEntity 6", "QDAPClearCache", "QDAPRemoveAllAllowedPids",
                     "QDAPAddAllowedPid 4242"}));
  EXPECT_EQ(core_.Ap().GetApStatus(), 1);
}

TEST_F(ApControlTest, ServiceStopStopsProtectionOnlyWhenItWasEnabledAtStart) {
  for (const bool enabled : {true, false}) {
    log_.clear();
    settings_.settings->enabled = enabled;
    core_.Start();
    log_.clear();
    core_.Stop();
    if (enabled) {
      EXPECT_THAT(log_, ElementsAre("QDAPStop", "QdfwCloseDuviroDigine"));
    } else {
      EXPECT_THAT(log_, ElementsAre("QdfwCloseDuviroDigine"));
    }
  }
  // Protection off at start: it is not started either.
  log_.clear();
  core_.Start();
  EXPECT_THAT(log_, ElementsAre("QdfwOpenDuviroDigineW"));
}

TEST_F(ApControlTest, AnUnreadableSettingsFileChangesNothing) {
  core_.Start();
  log_.clear();
  settings_.settings.reset();
  core_.Ap().ApplySettings();
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(core_.Ap().GetApStatus(), 1);
}

TEST_F(ApControlTest, QueryThreatDetailsGivesDescriptionAdviceAndDefinitionsVersion) {
  engine_.threats[77] = ThreatDetails{"Eicar", "Remove it", "Virus", "A test file", 1};
  const ThreatDetailTexts known = core_.Ap().QueryThreatDetails(77);
  EXPECT_EQ(known.description, "A test file");
  EXPECT_EQ(known.advice, "Remove it");
  EXPECT_EQ(known.definitionsVersion, "1.0.42");
  engine_.version.reset();
  const ThreatDetailTexts unknown = core_.Ap().QueryThreatDetails(78);
  EXPECT_EQ(unknown.description, "");
  EXPECT_EQ(unknown.definitionsVersion, "N/A");
}

TEST(ApReportTest, ReportsBecomeEventsWithTheRecordsObjectAndTheEnginesTexts) {
  CallLog log;
  testing::ScriptedEngine engine(log);
  engine.threats[5] = ThreatDetails{"Eicar", "", "Virus", "", 2};
  testing::RecordingApEvents events;
  QdapReportRecord record{};
  record.FileObject = u"C:\\Data\\a.com";
  record.ProcessObject = u"C:\\Tools\\b.exe";
  record.ThreatId = 5;
  for (const std::uint32_t kind : {1u, 2u, 9u}) {
    record.Kind = kind;
    HandleThreatReport(engine, &events, record, kind == 1 ? u"{Q}" : nullptr);
  }
  record.ThreatId = 0;  // no threat: no event
  HandleThreatReport(engine, &events, record, nullptr);
  const std::vector<testing::Detection> detections = events.Detections();
  ASSERT_EQ(detections.size(), 3u);
  EXPECT_EQ(detections[0].object, "C:\\Data\\a.com");
  EXPECT_EQ(detections[0].quarantineId, "{Q}");
  EXPECT_EQ(detections[0].name, "Eicar");
  EXPECT_EQ(detections[0].category, "Virus");
  EXPECT_EQ(detections[0].level, 2);
  EXPECT_EQ(detections[1].object, "C:\\Tools\\b.exe");
  EXPECT_EQ(detections[1].quarantineId, "");
  EXPECT_EQ(detections[2].object, "");
}

// The user told of a finding is the one read when it was judged: the process (a cat) may
// have ended since. Not read then, it is asked now.
TEST(ApReportTest, AFindingsUserIsTheOneReadWhenItWasJudged) {
  CallLog log;
  testing::ScriptedEngine engine(log);
  testing::RecordingApEvents events;
  QdapReportRecord record{};
  record.Kind = 1;
  record.ThreatId = 5;
  record.FileObject = u"C:\\Data\\a.com";
  record.ProcessId = 0x7FFFFFF0;  // ended
  record.ProcessUserKnown = 1;
  record.ProcessUser = 1234;
  HandleThreatReport(engine, &events, record, nullptr);
  const std::string line = JournalLine(QDAP_NOTIFY_BLOCKED, record, "Eicar", UserOf(record));
  EXPECT_NE(line.find(" of uid 1234"), std::string::npos) << line;
  record.ProcessUserKnown = 0;
  HandleThreatReport(engine, &events, record, nullptr);
  record.ProcessId = static_cast<std::uint32_t>(getpid());
  HandleThreatReport(engine, &events, record, nullptr);
  const std::vector<testing::Detection> detections = events.Detections();
  ASSERT_EQ(detections.size(), 3u);
  EXPECT_EQ(detections[0].user, std::optional<uid_t>(1234));
  EXPECT_EQ(detections[1].user, std::nullopt);
  EXPECT_EQ(detections[2].user, std::optional<uid_t>(getuid()));
}

TEST(ApReportTest, TheLibrarysReportCallbackRaisesOnlyWhileATargetIsSet) {
  CallLog log;
  testing::ScriptedEngine engine(log);
  testing::RecordingApEvents events;
  QdapReportRecord record{};
  record.Kind = 1;
  record.ThreatId = 5;
  record.FileObject = u"C:\\a";
  ApReportCallback(1001, 3, 1, 5, &record, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 0);
  SetReportTarget(&engine, &events);
  ApReportCallback(1001, 3, 1, 5, &record, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"{Q}", 0, 0);
  SetReportTarget(nullptr, nullptr);
  ApReportCallback(1001, 3, 1, 5, &record, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 0);
  ASSERT_EQ(events.Detections().size(), 1u);
  EXPECT_EQ(events.Detections()[0].quarantineId, "{Q}");
  EXPECT_EQ(ApPromptCallback(0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0), 1);
}

class ApJournalTest : public MachineFixture {};

// The admin reads host paths: the machine's drive paths are mapped, as are the file's and
// the program's, and the file and threat also travel as fields of their own.
TEST_F(ApJournalTest, EachBlockAndQuarantineIsOneJournalLineInHostPaths) {
  AddDrive('D');
  CallLog log;
  testing::ScriptedEngine engine(log);
  engine.threats[5] = ThreatDetails{"Eicar", "", "Virus", "", 2};
  std::vector<std::string> lines;
  SetJournal([&lines](std::string_view line, std::string_view file, std::string_view threat) {
    lines.push_back(std::string(line) + " | " + std::string(file) + " | " + std::string(threat));
  });
  SetReportTarget(&engine, nullptr);
  QdapReportRecord record{};
  record.Kind = 1;
  record.ThreatId = 5;
  // This test's own process: its user is known.
  record.ProcessId = static_cast<std::uint32_t>(getpid());
  record.FileObject = u"D:\\watched\\a.com";
  record.ProcessImage = u"C:\\bin\\cat";
  for (const std::uint32_t action : {std::uint32_t{QDAP_NOTIFY_BLOCKED}, std::uint32_t{QDAP_NOTIFY_QUARANTINED}, 7u}) {
    ApNotifyCallback(1001, 3, record.ProcessId, 5, &record, 0, 0, 0, 0, 0, 0, 0, 0, action, 0, 0, 0, 0, 0, 0);
  }
  SetReportTarget(nullptr, nullptr);
  SetJournal(nullptr);
  const std::string file = HostPath("D:\\watched\\a.com");
  const std::string process =
      "process " + std::to_string(getpid()) + " " + HostPath("C:\\bin\\cat") + " of uid " + std::to_string(getuid());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Blocked " + file + ": Eicar (threat 5), " + process + " | " + file + " | Eicar",
                       "Quarantined " + file + ": Eicar (threat 5), " + process + " | " + file + " | Eicar"}));
  for (const std::string& line : lines) EXPECT_EQ(line.find(":\\"), std::string::npos) << line;
  record.Kind = 2;
  record.ProcessObject = u"C:\\evil.exe";
  record.ProcessImage = nullptr;
  record.ProcessId = 42;
  EXPECT_EQ(JournalLine(QDAP_NOTIFY_BLOCKED, record, "", std::nullopt),
            "Blocked " + HostPath("C:\\evil.exe") + ": unknown threat (threat 5), process 42 of an unknown user");
}

// The restore's journal line names what the record held, as the host names it.
TEST_F(ApJournalTest, ARecordsObjectIsItsFirstFixElseItsFirstTraceInHostForm) {
  AddDrive('D');
  const std::string home = HostPath("D:\\home\\a\\x");
  const std::string fix = "<fix dispValue=\"D:\\home\\a\\x\"/>";
  const std::string trace = "<trace type=\"4\" dispValue=\"D:\\home\\a\\y\"/>";
  const auto record = [](const std::string& inner) {
    return "<QdfwQuarantineRecordXML quarantineId=\"{1}\">" + inner + "</QdfwQuarantineRecordXML>";
  };
  const struct {
    std::string text;
    std::string object;
  } cases[] = {
      {record("<fixes>" + fix + "</fixes><traces>" + trace + "</traces>"), home},
      {record("<fixes>" + fix + fix + fix + "</fixes>"), home + " (and 2 more)"},
      {record("<traces>" + trace + "</traces>"), HostPath("D:\\home\\a\\y")},
      {record("<traces><trace type=\"4\"/></traces>"), "an object not named"},
      {record(""), "an object not named"},
      {"<QdfwQuarantineRecordXML", "an object not named"},
  };
  for (const auto& c : cases) EXPECT_EQ(RecordObjectText(c.text), c.object) << c.text;
}

// A record's listing goes to the owner of what it holds: only a record whose every trace
// names the same owner is that user's; anything else is root's.
TEST(RecordOwnerTest, OnlyOneOwnerOfEveryTraceMakesARecordAUsers) {
  const auto record = [](const std::string& traces) {
    return "<QdfwQuarantineRecordXML quarantineId=\"{1}\"><desc>x</desc><traces>" + traces +
           "</traces></QdfwQuarantineRecordXML>";
  };
  const auto trace = [](const std::string& attributes) {
    return "<trace type=\"4\" dispValue=\"C:\\home\\a\\x\"" + attributes + "><attr n=\"path\" v=\"x\"/></trace>";
  };
  const std::string owned = trace(" owner=\"1000\"");
  const struct {
    const char* what;
    std::string text;
    std::optional<uid_t> owner;
  } cases[] = {
      {"one file", record(owned), 1000},
      {"two files of one user", record(owned + owned), 1000},
      {"a file of another user too", record(owned + trace(" owner=\"0\"")), std::nullopt},
      {"an older record without owners", record(trace("")), std::nullopt},
      {"a file and a registry trace", record(owned + "<trace type=\"3\" dispValue=\"HKEY_LOCAL_MACHINE\\x\"/>"),
       std::nullopt},
      {"an owner that is no number", record(trace(" owner=\"1000x\"")), std::nullopt},
      {"no traces", record(""), std::nullopt},
      {"no record", record(owned).substr(0, 60), std::nullopt},
      {"an owner outside the traces",
       "<QdfwQuarantineRecordXML owner=\"1000\"><x owner=\"1000\"/></QdfwQuarantineRecordXML>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(RecordOwner(c.text), c.owner) << c.what;
}

}  // namespace
}  // namespace apsvc
