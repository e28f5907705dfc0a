// The quarantine control and the threat details with the real engine and the stand-in
// core in process, and the security center's report on the machine's Windows versions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <set>

#include "engine/common/tests/EngineLogReset.h"
#include "include/Qdte.h"
#include "engine/common/CommonTrace.h"
#include "platform/clock.h"
#include "platform/testkit/MachineFixture.h"
#include "services/ap/ApControl.h"
#include "services/ap/QdteApEngine.h"
#include "services/ap/QuarantineControl.h"
#include "services/ap/SecurityCenter.h"
#include "services/ap/tests/ApTestKit.h"
#include "tools/hwscan/TestSamples.h"

namespace apsvc {
namespace {

namespace fs = std::filesystem;

// Each test gets a machine folder of its own with the real engine opened on copies of the library
// and the definitions, so what one test quarantines is not there for the next.
class ApEngineRoadTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // Set before the engine opens, so that the engine runs with this test's machine in its
    // environment; the final 1 replaces a value that is already set.
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ResetEngineLog();
    fs::create_directories(HostPath("C:\\Program\\Definitions"));
    fs::copy_file(LURCA_LIBRARY, HostPath("C:\\Program\\Definitions\\libLurca.so"));
    fs::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Program\\Definitions\\lurca.def"));
    MakeHostFolder("C:\\Program\\quarantine");
    // A fatal failure here skips the test body, but gtest still runs TearDown.
    ASSERT_TRUE(engine_.Open("C:\\Program\\Definitions", "C:\\Program\\quarantine"));
  }
  void TearDown() override {
    // The reverse of SetUp: the engine closes while the machine's folders, its quarantine among
    // them, still stand.
    EXPECT_TRUE(engine_.Close());
    ResetEngineLog();
    MachineFixture::TearDown();
  }

  // Declared before control_, which is built from it: members are constructed in the order of
  // their declaration and destroyed in reverse.
  QdteApEngine engine_;
  QuarantineControl control_{engine_};
};

TEST_F(ApEngineRoadTest, AnEmptyQuarantineGivesNoRecordsAndEmptyTexts) {
  EXPECT_TRUE(control_.GetQurantinedRecords().empty());
  const QuarantineEntry first = control_.GetFirstQurantineRecord();
  EXPECT_EQ(first.id, "");
  EXPECT_EQ(first.record, "");
  EXPECT_EQ(control_.QurantineFile("C:\\Data\\missing.com"), "");
}

TEST_F(ApEngineRoadTest, AFileNamedByItsHostPathIsQuarantined) {
  WriteHostFile("C:\\Data\\d.com", hwsamples::StandardTestFile());
  const std::string id = control_.QurantineFile(HostPath("C:\\Data\\d.com"));
  // An id is 38 characters long: two braces, 32 digits and four hyphens.
  EXPECT_EQ(id.size(), 38u);
  EXPECT_FALSE(HostFileExists("C:\\Data\\d.com"));
  // A host path on no drive of the machine names nothing to quarantine.
  EXPECT_EQ(control_.QurantineFile("/no-drive-holds-this/d.com"), "");
}

TEST_F(ApEngineRoadTest, RecordsWalkInTheEnginesOrderAndRestoreByteIdentical) {
  std::vector<std::string> ids;
  for (const char* name : {"a.com", "b.com", "c.com"}) {
    const std::string path = std::string("C:\\Data\\") + name;
    // The name is appended to the bytes so that the three files differ, and the restore below can
    // show that b.com got its own content back and not a neighbour's.
    WriteHostFile(path, hwsamples::StandardTestFile() + name);
    ids.push_back(control_.QurantineFile(path));
    ASSERT_EQ(ids.back().size(), 38u) << name;
    EXPECT_FALSE(HostFileExists(path));
  }
  // The walk through First and Next gives what the engine's own walk gives.
  std::vector<std::string> walked;
  QuarantineEntry entry = control_.GetFirstQurantineRecord();
  // An empty id ends the walk. Each step also looks the record up by its id, which has to give the
  // same text as the walk did.
  while (!entry.id.empty()) {
    EXPECT_NE(entry.record.find(entry.id), std::string::npos);
    EXPECT_EQ(control_.GetQurantineRecord(entry.id), entry.record);
    walked.push_back(entry.id);
    entry = control_.GetNextQurantineRecord(entry.id);
  }
  std::vector<std::string> engineOrder;
  // The engine's walk starts after the empty id and ends with no value, where the control's walk
  // ends with an empty entry.
  for (std::optional<std::string> id = engine_.NextQuarantineId(""); id; id = engine_.NextQuarantineId(*id))
    engineOrder.push_back(*id);
  // Order is compared with the engine's walk only; against the ids as they were handed out, the
  // next check asks for the same members in whatever order.
  EXPECT_EQ(walked, engineOrder);
  EXPECT_THAT(walked, ::testing::UnorderedElementsAreArray(ids));
  const std::vector<std::string> records = control_.GetQurantinedRecords();
  ASSERT_EQ(records.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(records[i].find(walked[i]), std::string::npos);
  // The file was quarantined by the user: source 3, the user-designated threat.
  EXPECT_NE(records[0].find("44239"), std::string::npos);

  // A well-formed id that no record has. Joining the two texts checks in one step that both are
  // empty.
  const QuarantineEntry unknown = control_.GetNextQurantineRecord("{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(unknown.id + unknown.record, "");
  EXPECT_EQ(control_.GetQurantineRecord("{nope}"), "");

  // From here the count goes down from three: restoring b.com leaves two, deleting a.com's record
  // leaves one, and DeleteQuarantine(0) takes the last.
  EXPECT_TRUE(control_.UnQuarantine(ids[1]));
  EXPECT_EQ(ReadHostFile("C:\\Data\\b.com"), hwsamples::StandardTestFile() + "b.com");
  // Gone from the quarantine: a second restore has nothing to put back.
  EXPECT_FALSE(control_.UnQuarantine(ids[1]));
  EXPECT_FALSE(control_.UnQuarantine("{00000000-0000-0000-0000-000000000000}"));
  EXPECT_EQ(control_.GetQurantinedRecords().size(), 2u);
  control_.DeleteQurantineThreat(ids[0]);
  EXPECT_EQ(control_.GetQurantinedRecords().size(), 1u);
  // Deleting a record, unlike restoring it, does not bring the file back.
  EXPECT_FALSE(HostFileExists("C:\\Data\\a.com"));
  control_.DeleteQuarantine(0);
  EXPECT_TRUE(control_.GetQurantinedRecords().empty());
}

TEST_F(ApEngineRoadTest, AnUnknownThreatsDetailsAreEmpty) {
  testing::CallLog log;
  testing::RecordingLibrary library(log);
  testing::TableSettings settings;
  testing::KeptSecurityCenter center;
  CHwProtectionController controller(library, engine_, settings, 1);
  ApControl control(controller, library, engine_, center);
  const ThreatDetailTexts texts = control.QueryThreatDetails(987654321);
  EXPECT_EQ(texts.description, "");
  EXPECT_EQ(texts.advice, "");
  // The version must be filled in even though the threat is unknown, so it cannot hang on finding
  // the threat.
  EXPECT_NE(texts.definitionsVersion, "N/A");
}

TEST(QuarantineIdTest, APreviousIdLongerThan63CharactersIsCut) {
  testing::CallLog log;
  testing::ScriptedEngine engine(log);
  QuarantineControl control(engine);
  // Both sides of the limit: 70 characters reach the engine as the first 63, and exactly 63 arrive
  // whole.
  control.GetNextQurantineRecord(std::string(70, 'x'));
  control.GetNextQurantineRecord(std::string(63, 'y'));
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(engine.askedAfter.size(), 2u);
  EXPECT_EQ(engine.askedAfter[0], std::string(63, 'x'));
  EXPECT_EQ(engine.askedAfter[1], std::string(63, 'y'));
}

class SecurityCenterTest : public MachineFixture {
 protected:
  void TearDown() override {
    // The fixed clock lies outside the fixture, so it is released here; otherwise later tests in
    // the process would run at the last case's time.
    platform::SetFixedClock(std::nullopt);
    MachineFixture::TearDown();
  }
};

TEST_F(SecurityCenterTest, TheVersionDecidesWhetherTheStateIsWrittenAndTheAgeWhetherItIsUpToDate) {
  constexpr std::int64_t kDay = 86400000, kHour = 3600000;
  const std::int64_t released = 1796083200000;  // 2026-12-01T00:00:00Z
  // The age is the clock minus the release date: 3 days 23 hours is up to date, 4 days is not, and
  // a release one day ahead still is. The scanning line follows started. An expected text holds
  // only the lines after the fixed head, and is empty where nothing is written.
  const struct {
    const char* profile;
    std::int64_t age;
    const char* releaseDate;
    bool started;
    bool written;
    const char* expected;
  } cases[] = {
      {"os = XP\nservicepack = Service Pack 2\n", 3 * kDay + 23 * kHour, "2026-12-01T00:00:00", true, true,
       "productUptoDate=1\nonAccessScanningEnabled=1\n"},
      {"os = XP\nservicepack = Service Pack 3\n", 4 * kDay, "2026-12-01T00:00:00", false, true,
       "productUptoDate=0\nonAccessScanningEnabled=0\n"},
      {"os = Vista\nversion = 6.0.6000\nservicepack =\n", 0, "N/A", true, true,
       "productUptoDate=0\nonAccessScanningEnabled=1\n"},
      {"os = Vista\nversion = 6.0.6000\nservicepack =\n", -kDay, "2026-12-01T00:00:00", true, true,
       "productUptoDate=1\nonAccessScanningEnabled=1\n"},
      {"os = Vista\nversion = 6.0.6001\nservicepack = Service Pack 1\n", 0, "2026-12-01T00:00:00", true, false, ""},
      {"os = 2000\n", 0, "2026-12-01T00:00:00", true, false, ""},
      {"os = 7\n", 0, "2026-12-01T00:00:00", true, false, ""},
  };
  const std::string state = "C:\\AntiVirusProduct.txt";
  for (const auto& c : cases) {
    WriteProfile(std::string("[system]\n") + c.profile);
    ReloadMachine();
    // Removes the previous case's file, so that its existence afterwards tells of this case alone.
    if (HostFileExists(state)) std::filesystem::remove(HostPath(state));
    platform::SetFixedClock(released + c.age);
    testing::CallLog log;
    testing::RecordingLibrary library(log);
    library.started = c.started;
    testing::ScriptedEngine engine(log);
    engine.releaseDate = c.releaseDate;
    FileSecurityCenter port(state);
    CHwSecurityCenterReporter(library, engine, port).Report();
    ASSERT_EQ(HostFileExists(state), c.written) << c.profile;
    if (c.written) {
      EXPECT_EQ(ReadHostFile(state),
                std::string("instanceGuid={570E404D-21B3-43d3-BE6B-E6D2CD82E4A6}\ndisplayName=Harrowind Antivirus "
                            "System\n") +
                    c.expected)
          << c.profile << c.age;
    }
  }
}

TEST(ReleaseDateTest, AgesRoundToTheSecondAndUnreadableDatesAreNotUpToDate) {
  const std::int64_t released = *ParseReleaseDate("2026-12-01T00:00:00");
  EXPECT_EQ(released, 1796083200000);
  constexpr std::int64_t kDay = 86400000;
  // Four days are 345600 seconds. 501 ms short of that is 345599.499 s, which rounds down to
  // 345599 and is still up to date; 499 ms short rounds up to 345600 and is not.
  EXPECT_TRUE(IsDefinitionsUpToDate("2026-12-01T00:00:00", released + 4 * kDay - 501));
  EXPECT_FALSE(IsDefinitionsUpToDate("2026-12-01T00:00:00", released + 4 * kDay - 499));
  // Three unreadable forms: plain text, no date at all, and a date without hyphens or time. The
  // clock stands at the release itself, so age cannot be the reason for the refusal.
  EXPECT_FALSE(IsDefinitionsUpToDate("n/a", released));
  EXPECT_FALSE(IsDefinitionsUpToDate(std::nullopt, released));
  EXPECT_FALSE(IsDefinitionsUpToDate("20261201", released));
}

// A listing walks the quarantine once: each record comes once, however many there are
// (a walk begun again at every step read every record before the step).
TEST_F(ApEngineRoadTest, AListingOfManyRecordsGivesEachOnce) {
  WriteHostFile("C:\\Data\\a.com", hwsamples::StandardTestFile());
  const std::string id = control_.QurantineFile("C:\\Data\\a.com");
  ASSERT_EQ(id.size(), 38u);
  const std::string folder = HostPath("C:\\Program\\quarantine");
  std::string name;
  // The record's file name starts with QR and the id; what follows the id is kept for the copies'
  // names.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind("QR" + id, 0) == 0) name = entry.path().filename().string();
  ASSERT_FALSE(name.empty());
  const std::string record = ReadHostFile("C:\\Program\\quarantine\\" + name);
  // Records as the first one, under ids of their own.
  std::set<std::string> ids = {id};
  for (int i = 0; i < 60; ++i) {
    // 38 characters and the terminating zero.
    char copy[39];
    // Padding to twelve digits keeps each id at full length: 7 ends in 000000000007.
    std::snprintf(copy, sizeof copy, "{11111111-2222-3333-4444-%012d}", i);
    std::string text = record;
    // Replaces each occurrence of the first id. The loop ends because the new id differs from the
    // old one, so a replacement never creates another match.
    for (std::size_t at; (at = text.find(id)) != std::string::npos;) text.replace(at, id.size(), copy);
    WriteHostFile("C:\\Program\\quarantine\\QR" + std::string(copy) + name.substr(2 + id.size()), text);
    ids.insert(copy);
  }
  // A multiset, since a plain set would hide a record that is listed twice.
  std::multiset<std::string> listed;
  for (const std::string& text : control_.GetQurantinedRecords()) {
    for (const std::string& known : ids)
      if (text.find(known) != std::string::npos) listed.insert(known);
  }
  // 61 ids, the real one and 60 copies, each found exactly once.
  EXPECT_EQ(listed, std::multiset<std::string>(ids.begin(), ids.end()));
}

}  // namespace
}  // namespace apsvc
