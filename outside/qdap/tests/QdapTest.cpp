// The stand-in protection library as the filter's client: the test loads the filter model
// with its port in the machine root and hands it file operations; the library decides each
// by a scan through the engine and the monitors' actions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "drivers/qdapifsm/ApDriver.h"
#include "drivers/qdapifsm/posix/ApSocketPort.h"
#include "engine/common/tests/EngineLogReset.h"
#include "include/Qdte.h"
#include "engine/common/CommonTrace.h"
#include "outside/qdap/include/Qdap.h"
#include "outside/qdap/src/JudgedFile.h"
#include "outside/qdap/src/Protection.h"
#include "outside/qdap/src/QuarantineBound.h"
#include "platform/machine.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/WaitUntil.h"
#include "platform/text.h"
#include "tools/hwscan/TestSamples.h"

namespace {

namespace fs = std::filesystem;
using namespace qdapifsm;

constexpr const char* kVolume = "\\Device\\HarddiskVolume1";

struct Event {
  std::string what;  // "notify" or "report"
  std::uint32_t monitor, kind, threatId, action;
  std::string object, quarantineId;
  std::optional<std::uint32_t> user;
};
std::mutex gMutex;
std::vector<Event> gEvents;

std::string Text(const char16_t* text) { return text == nullptr ? std::string() : platform::Utf16ToUtf8(text); }
std::optional<std::uint32_t> UserOf(const QdapReportRecord& record) {
  return record.ProcessUserKnown != 0 ? std::optional(record.ProcessUser) : std::nullopt;
}

void OnNotify(uint32_t monitor, uint32_t kind, uint32_t, uint32_t threatId, const QdapReportRecord* record, uint32_t,
              uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t action, uint32_t, uint32_t,
              uint32_t, uint32_t, uint32_t, uint32_t) {
  std::lock_guard lock(gMutex);
  gEvents.push_back({"notify", monitor, kind, threatId, action, Text(record->FileObject), "", UserOf(*record)});
}

void OnReport(uint32_t monitor, uint32_t kind, uint32_t, uint32_t threatId, const QdapReportRecord* record, uint32_t,
              uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
              const char16_t* quarantineId, uint32_t, uint32_t) {
  std::lock_guard lock(gMutex);
  gEvents.push_back({"report", monitor, kind, threatId, record->Action, Text(record->FileObject), Text(quarantineId),
                     UserOf(*record)});
}

// Every file named exists, as the file system would say of an open it passes on.
class ExistingFiles : public ApFileProbe {
 public:
  NTSTATUS Probe(const ApCallbackData&, ApProbe& probe) override {
    probe = ApProbe{true, false, ++stream_, std::nullopt};
    return STATUS_SUCCESS;
  }

 private:
  std::atomic<std::uint64_t> stream_{0};
};

class QdapTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ResetEngineLog();
    fs::create_directories(HostPath("C:\\Program\\Definitions"));
    fs::copy_file(LURCA_LIBRARY, HostPath("C:\\Program\\Definitions\\libLurca.so"));
    fs::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Program\\Definitions\\lurca.def"));
    MakeHostFolder("C:\\Program\\quarantine");
    WriteHostFile("C:\\Data\\eicar.com", hwsamples::StandardTestFile());
    WriteHostFile("C:\\Data\\eicar.txt", hwsamples::StandardTestFile());
    WriteHostFile("C:\\Data\\clean.com", hwsamples::CleanSample());
    ASSERT_TRUE(QdfwOpenDuviroDigineA("C:\\Program\\Definitions", "C:\\Program\\quarantine"));
    // The filter reports only the operations of processes with an image on a drive.
    platform::ProcessTable& table = UseProcessTable();
    // The asking process is a child that lives through the test, so that its user can be
    // read as the service reads it; this process is the library's own, let through unasked.
    app_ = ::fork();
    ASSERT_GE(app_, 0);
    if (app_ == 0) {
      ::pause();
      ::_exit(0);
    }
    platform::FixtureProcess app;
    app.id = static_cast<std::uint64_t>(app_);
    app.parentId = 4;
    app.image = "C:\\Tools\\app.exe";
    ASSERT_TRUE(table.Add(std::move(app)));
    ASSERT_EQ(driver_.Load(), STATUS_SUCCESS);
    ASSERT_TRUE(port_.Start(platform::MachineRoot() + "/" + kApPortName));
    {
      std::lock_guard lock(gMutex);
      gEvents.clear();
    }
    QDAPSetNotifyCallback(&OnNotify);
    QDAPSetReportCallback(&OnReport);
  }
  void TearDown() override {
    EndApp();
    QDAPStop();
    QDAPRemoveAllAllowedPids();
    QDAPSetExtensionList(nullptr, 0);
    port_.Stop();
    driver_.Unload();
    QdfwCloseDuviroDigine();
    ResetEngineLog();
    MachineFixture::TearDown();
  }
  // The service's configuration for files: open for reading watched, known bad per action.
  void Configure(std::uint32_t badAction) {
    for (std::uint32_t id = QDAP_MONITOR_FILE_OPEN_READ; id <= QDAP_MONITOR_FILE_LAST; ++id) {
      QDAPSetMonitorActive(id, 1);
      for (std::uint32_t kind : {QDAP_KIND_UNKNOWN, QDAP_KIND_KNOWN_GOOD, QDAP_KIND_SUSPICIOUS, QDAP_KIND_USER_ALLOWED})
        QDAPSetMonitorAction(id, kind, QDAP_ACTION_ALLOW);
      for (std::uint32_t kind : {QDAP_KIND_KNOWN_BAD, QDAP_KIND_USER_KNOWN_BAD})
        QDAPSetMonitorAction(id, kind, badAction);
    }
  }
  // user: the requester's user as a live source reads it when the event comes.
  std::shared_ptr<ApCallbackData> Open(const std::string& relative, std::optional<std::uint32_t> user = std::nullopt) {
    auto data = std::make_shared<ApCallbackData>();
    data->processId = static_cast<std::uint64_t>(app_);
    data->user = user;
    data->name = std::string(kVolume) + relative;
    data->instance = driver_.FindInstance(data->name);
    data->desiredAccess = qdapifsm::FILE_READ_DATA;
    data->createOptions = ApCreateOptions(FILE_OPEN, 0);
    const ApPreOp result = driver_.PreCreate(data);
    if (result == ApPreOp::SuccessWithCallback) driver_.PostCreate(data, STATUS_SUCCESS);
    return data;
  }
  bool Denied(const std::string& relative) { return Open(relative)->status == STATUS_ACCESS_DENIED; }
  bool Cached(const std::string& relative) {
    const std::string name = std::string(kVolume) + relative;
    return driver_.Cache().Contains(name, driver_.FindInstance(name)->Id(), std::nullopt);
  }
  std::vector<Event> Events() {
    std::lock_guard lock(gMutex);
    return gEvents;
  }
  // The callbacks run after the verdict is given: waits (at most hwtest::kWaitLimit) for count
  // of them.
  std::vector<Event> EventsWhenThereAre(std::size_t count) {
    (void)hwtest::WaitUntil([&] { return Events().size() >= count; });
    return Events();
  }

  // Ends the asking process; its number still asks (its user can no longer be read).
  void EndApp() {
    if (app_ <= 0 || ended_) return;
    ::kill(app_, SIGKILL);
    ::waitpid(app_, nullptr, 0);
    ended_ = true;
  }

  pid_t app_ = -1;
  bool ended_ = false;
  ExistingFiles probe_;
  ApDriver driver_{SteadyClock(), &probe_};
  ApSocketPort port_{driver_, SteadyClock()};
};

TEST_F(QdapTest, StartConnectsOnceAndStopEnds) {
  EXPECT_EQ(QDAPIsStarted(0), 0u);
  EXPECT_EQ(QDAPStart(0), static_cast<uint32_t>(QDAP_ERROR_SUCCESS));
  EXPECT_EQ(QDAPStart(0), static_cast<uint32_t>(QDAP_ERROR_ALREADY_RUNNING));
  EXPECT_NE(QDAPIsStarted(0), 0u);
  QDAPStop();
  EXPECT_EQ(QDAPIsStarted(0), 0u);
  // A second start after a stop connects again.
  EXPECT_EQ(QDAPStart(0), static_cast<uint32_t>(QDAP_ERROR_SUCCESS));
}

TEST_F(QdapTest, BlockRefusesTheTestFileAndReportsItWhileACleanFileOpens) {
  Configure(QDAP_ACTION_BLOCK);
  ASSERT_EQ(QDAPStart(0), 0u);
  EXPECT_TRUE(Denied("\\Data\\eicar.com"));
  EXPECT_FALSE(Denied("\\Data\\clean.com"));
  EXPECT_TRUE(HostFileExists("C:\\Data\\eicar.com"));
  const std::vector<Event> events = EventsWhenThereAre(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].what, "notify");
  EXPECT_EQ(events[0].action, static_cast<std::uint32_t>(QDAP_NOTIFY_BLOCKED));
  EXPECT_EQ(events[1].what, "report");
  EXPECT_EQ(events[1].monitor, static_cast<std::uint32_t>(QDAP_MONITOR_FILE_OPEN_READ));
  EXPECT_EQ(events[1].kind, static_cast<std::uint32_t>(QDAP_KIND_KNOWN_BAD));
  EXPECT_NE(events[1].threatId, 0u);
  EXPECT_TRUE(platform::EqualsNoCase(events[1].object, "C:\\Data\\eicar.com")) << events[1].object;
  EXPECT_EQ(events[1].quarantineId, "");
  // The refusal is asked about again; the clean verdict is kept.
  EXPECT_FALSE(Cached("\\Data\\eicar.com"));
  EXPECT_TRUE(Cached("\\Data\\clean.com"));
}

TEST_F(QdapTest, QuarantineMovesTheFileAndReportsItsQuarantineId) {
  Configure(QDAP_ACTION_QUARANTINE);
  ASSERT_EQ(QDAPStart(0), 0u);
  EXPECT_TRUE(Denied("\\Data\\eicar.com"));
  // Refused first, quarantined after: a large file's copy never holds up the answer.
  const std::vector<Event> events = EventsWhenThereAre(2);
  EXPECT_FALSE(HostFileExists("C:\\Data\\eicar.com"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].action, static_cast<std::uint32_t>(QDAP_NOTIFY_QUARANTINED));
  ASSERT_FALSE(events[1].quarantineId.empty());
  EXPECT_GT(QdfwGetQuarantineRecordSizeA(events[1].quarantineId.c_str()), 0u);
}

TEST_F(QdapTest, AFindingNamesTheUserOfTheProcessThatAsked) {
  // Read while the process waits for its verdict: by the time the finding is followed up,
  // a short-lived process (a cat) has ended and its user could no longer be asked.
  Configure(QDAP_ACTION_BLOCK);
  ASSERT_EQ(QDAPStart(0), 0u);
  EXPECT_TRUE(Denied("\\Data\\eicar.com"));
  const std::vector<Event> events = EventsWhenThereAre(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].user, ::getuid());
  EXPECT_EQ(events[1].user, ::getuid());
  // One whose user cannot be read is told as unknown, never as another's.
  EndApp();
  EXPECT_TRUE(Denied("\\Data\\eicar.com"));
  const std::vector<Event> after = EventsWhenThereAre(4);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[2].user, std::nullopt);
  EXPECT_EQ(after[3].user, std::nullopt);
  // Told by the filter as the event came, the user holds after the process has ended.
  EXPECT_EQ(Open("\\Data\\eicar.com", 4242)->status, STATUS_ACCESS_DENIED);
  const std::vector<Event> told = EventsWhenThereAre(6);
  ASSERT_EQ(told.size(), 6u);
  EXPECT_EQ(told[4].user, 4242u);
  EXPECT_EQ(told[5].user, 4242u);
}

// A quarantine finds its file by name: it acts only while the name leads to the file the
// scan judged, and counts as done only once that file has lost its name.
TEST_F(QdapTest, AQuarantineActsOnlyWhereTheNameLeadsToTheFileJudged) {
  WriteHostFile("C:\\Data\\d\\t.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Data\\D\\t.com", hwsamples::CleanSample());
  const std::string threat = HostPath("C:\\Data\\d\\t.com");
  qdap::JudgedFile judged(platform::UniqueFd(::open(threat.c_str(), O_RDONLY | O_CLOEXEC)));
  EXPECT_EQ(judged.Elsewhere("C:\\Data\\d\\t.com"), std::nullopt);
  // The folder renamed away: the name now leads to the case-alike decoy, then to nothing.
  fs::rename(HostPath("C:\\Data\\d"), HostPath("C:\\Data\\x"));
  const std::optional<std::string> decoy = judged.Elsewhere("C:\\Data\\d\\t.com");
  ASSERT_TRUE(decoy.has_value());
  EXPECT_NE(decoy->find("another file"), std::string::npos) << *decoy;
  fs::remove_all(HostPath("C:\\Data\\D"));
  const std::optional<std::string> gone = judged.Elsewhere("C:\\Data\\d\\t.com");
  ASSERT_TRUE(gone.has_value());
  EXPECT_NE(gone->find("no file"), std::string::npos) << *gone;
  EXPECT_TRUE(judged.StillNamed());
  fs::remove(HostPath("C:\\Data\\x\\t.com"));
  EXPECT_FALSE(judged.StillNamed());
  // Gone from every folder (another event's quarantine took it): nothing is kept from a
  // quarantine that finds nothing, and no second line is owed for the block.
  EXPECT_EQ(judged.Elsewhere("C:\\Data\\d\\t.com"), std::nullopt);
}

TEST_F(QdapTest, AllowedProcessesAndUnwatchedExtensionsPassUnscanned) {
  Configure(QDAP_ACTION_BLOCK);
  QDAPAddAllowedPid(static_cast<std::uint64_t>(app_));
  const char16_t* extensions[] = {u"COM"};
  ASSERT_NE(QDAPSetExtensionList(extensions, 1), 0u);
  ASSERT_EQ(QDAPStart(0), 0u);
  EXPECT_FALSE(Denied("\\Data\\eicar.com"));
  QDAPRemoveAllAllowedPids();
  EXPECT_TRUE(Denied("\\Data\\eicar.com"));
  EXPECT_FALSE(Denied("\\Data\\eicar.txt"));
  // Set while running, the list reaches the filter at once.
  const char16_t* both[] = {u"COM", u"TXT"};
  ASSERT_NE(QDAPSetExtensionList(both, 2), 0u);
  EXPECT_TRUE(Denied("\\Data\\eicar.txt"));
  EXPECT_EQ(QDAPSetExtensionList(nullptr, 1), 0u);
}

TEST_F(QdapTest, CleanVerdictsStayCachedUntilTheCacheIsCleared) {
  Configure(QDAP_ACTION_BLOCK);
  ASSERT_EQ(QDAPStart(0), 0u);
  EXPECT_FALSE(Denied("\\Data\\clean.com"));
  EXPECT_TRUE(Cached("\\Data\\clean.com"));
  // The file becomes a threat under the same name: the cache still lets it through...
  WriteHostFile("C:\\Data\\clean.com", hwsamples::StandardTestFile());
  EXPECT_FALSE(Denied("\\Data\\clean.com"));
  // ...until the cache is cleared (as after new definitions or exclusions).
  QDAPClearCache();
  EXPECT_FALSE(Cached("\\Data\\clean.com"));
  EXPECT_TRUE(Denied("\\Data\\clean.com"));
}

TEST_F(QdapTest, AllowActionsLetTheTestFilePassUnreported) {
  Configure(QDAP_ACTION_ALLOW);
  ASSERT_EQ(QDAPStart(0), 0u);
  EXPECT_FALSE(Denied("\\Data\\eicar.com"));
  EXPECT_TRUE(Events().empty());
}

// No verdict is not a clean one: an object the engine could not judge is refused and never
// kept, whatever the monitor does with unknown files, and the status is partial until an
// object is judged again.
TEST_F(QdapTest, AnObjectThatCannotBeJudgedIsRefusedAndTheStatusSaysSo) {
  WriteHostFile("C:\\Data\\later.com", hwsamples::CleanSample());
  Configure(QDAP_ACTION_BLOCK);
  ASSERT_EQ(QDAPStart(0), 0u);
  EXPECT_EQ(QDAPIsStarted(0), static_cast<std::uint32_t>(QDAP_STATE_STARTED));
  const std::uint64_t before = qdap::Protection::Instance().Unjudged();
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* file;
  };
  const Case cases[] = {
      // Named, but gone before it could be read.
      {"a file that cannot be read", [] {}, "\\Data\\gone.com"},
      {"an engine that is closed", [] { QdfwCloseDuviroDigine(); }, "\\Data\\later.com"},
  };
  std::uint64_t refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDAPClearCache();
    EXPECT_FALSE(Denied("\\Data\\clean.com"));
    EXPECT_EQ(QDAPIsStarted(0), static_cast<std::uint32_t>(QDAP_STATE_STARTED));
    c.make();
    EXPECT_TRUE(Denied(c.file));
    EXPECT_FALSE(Cached(c.file));
    EXPECT_EQ(qdap::Protection::Instance().Unjudged(), before + ++refused);
    EXPECT_EQ(QDAPIsStarted(0), static_cast<std::uint32_t>(QDAP_STATE_PARTIAL));
  }
  EXPECT_TRUE(Events().empty());
}

// The name a rename is about to give holds nothing to judge yet: the rename is no refusal for
// want of a verdict (the file is judged when it is opened again).
TEST_F(QdapTest, ARenameIsNotRefusedForWantOfAVerdict) {
  Configure(QDAP_ACTION_BLOCK);
  ASSERT_EQ(QDAPStart(0), 0u);
  const std::uint64_t before = qdap::Protection::Instance().Unjudged();
  auto data = std::make_shared<ApCallbackData>();
  data->processId = static_cast<std::uint64_t>(app_);
  data->name = std::string(kVolume) + "\\Data\\clean.com";
  data->instance = driver_.FindInstance(data->name);
  data->infoClass = FileRenameInformation;
  data->targetName = std::string(kVolume) + "\\Data\\renamed.com";
  EXPECT_EQ(driver_.PreSetInformation(data), ApPreOp::SuccessNoCallback);
  EXPECT_NE(data->status, STATUS_ACCESS_DENIED);
  EXPECT_EQ(qdap::Protection::Instance().Unjudged(), before);
  EXPECT_EQ(QDAPIsStarted(0), static_cast<std::uint32_t>(QDAP_STATE_STARTED));
}

// Past the user's bound a threat is refused and left where it is, notified as blocked.
TEST_F(QdapTest, PastTheUsersBoundAThreatIsBlockedWithoutACopy) {
  setenv(qdap::kQuarantineUserFilesSetting, "1", 1);
  Configure(QDAP_ACTION_QUARANTINE);
  ASSERT_EQ(QDAPStart(0), 0u);
  unsetenv(qdap::kQuarantineUserFilesSetting);
  EXPECT_TRUE(Denied("\\Data\\eicar.com"));
  ASSERT_EQ(EventsWhenThereAre(2).size(), 2u);
  EXPECT_TRUE(Denied("\\Data\\eicar.txt"));
  const std::vector<Event> events = EventsWhenThereAre(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].action, static_cast<std::uint32_t>(QDAP_NOTIFY_QUARANTINED));
  EXPECT_FALSE(HostFileExists("C:\\Data\\eicar.com"));
  EXPECT_EQ(events[2].action, static_cast<std::uint32_t>(QDAP_NOTIFY_BLOCKED));
  EXPECT_EQ(events[3].quarantineId, "");
  EXPECT_TRUE(HostFileExists("C:\\Data\\eicar.txt"));
  // A start begins the count again.
  QDAPStop();
  ASSERT_EQ(QDAPStart(0), 0u);
  EXPECT_TRUE(Denied("\\Data\\eicar.txt"));
  const std::vector<Event> again = EventsWhenThereAre(6);
  ASSERT_EQ(again.size(), 6u);
  EXPECT_EQ(again[4].action, static_cast<std::uint32_t>(QDAP_NOTIFY_QUARANTINED));
}

TEST(QuarantineBoundTest, EachUserHasItsOwnBoundInFilesAndBytes) {
  setenv(qdap::kQuarantineUserFilesSetting, "2", 1);
  setenv(qdap::kQuarantineUserMegabytesSetting, "1", 1);
  qdap::QuarantineBound bound;
  bound.Restart();
  const std::uint64_t mb = 1 << 20;
  EXPECT_EQ(bound.Refusal(1000, mb), std::nullopt);
  EXPECT_NE(bound.Refusal(1000, mb + 1), std::nullopt) << "larger than the whole bound";
  bound.Took(1000, mb / 2);
  EXPECT_NE(bound.Refusal(1000, mb / 2 + 1), std::nullopt) << "past the bytes";
  EXPECT_EQ(bound.Refusal(1000, mb / 2), std::nullopt);
  bound.Took(1000, 1);
  EXPECT_NE(bound.Refusal(1000, 1), std::nullopt) << "past the files";
  // Another user, and the users not known (one bound for them all), are apart.
  EXPECT_EQ(bound.Refusal(1001, mb), std::nullopt);
  bound.Took(std::nullopt, mb);
  EXPECT_NE(bound.Refusal(std::nullopt, 1), std::nullopt);
  // A setting that does not read is the default.
  setenv(qdap::kQuarantineUserFilesSetting, "-3", 1);
  setenv(qdap::kQuarantineUserMegabytesSetting, "lots", 1);
  bound.Restart();
  EXPECT_EQ(bound.Refusal(1000, qdap::kDefaultQuarantineUserMegabytes * mb), std::nullopt);
  EXPECT_NE(bound.Refusal(1000, qdap::kDefaultQuarantineUserMegabytes * mb + 1), std::nullopt);
  unsetenv(qdap::kQuarantineUserFilesSetting);
  unsetenv(qdap::kQuarantineUserMegabytesSetting);
}

TEST(QdapPathTest, FilterPathsBecomeDrivePaths) {
  EXPECT_EQ(qdap::WindowsPathOf("C:", "e1\\Data\\a.exe"), "C:\\Data\\a.exe");
  EXPECT_EQ(qdap::WindowsPathOf("C:", "e1"), "");
  EXPECT_EQ(qdap::WindowsPathOf("", "e1\\a"), "");
}

}  // namespace
