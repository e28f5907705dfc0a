// Who may do what, tried as an attacker would: the scan and protection services in
// process with the real engine and the stand-in core, on a private bus where no
// authorisation service answers, called by python3-dbus clients running as root, as a
// member of the services' group and as an ordinary user. Each row gives its grant or
// refusal, and what the caller could not change itself stays byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "platform/debug_output.h"
#include "platform/testkit/PlatformHooks.h"
#include "platform/testkit/WaitUntil.h"
#include "platform/text.h"
#include "services/ap/ApCallbacks.h"
#include "services/ap/ApService.h"
#include "services/ap/QdteApEngine.h"
#include "services/ap/tests/ApTestKit.h"
#include "services/frame/Authority.h"
#include "services/frame/testkit/PrivateBus.h"
#include "services/scan/HwXmlScanProfiles.h"
#include "services/scan/QdteScanEngine.h"
#include "services/scan/ScanService.h"
#include "services/update/tests/UpdateTestKit.h"
#include "tools/hwscan/TestSamples.h"
#include "xml/tests/HwXmlFixture.h"

namespace {

namespace fs = std::filesystem;
using svcframe::testing::ChildProcess;
using svcframe::testing::PrivateBus;

constexpr const char* kDenied = "org.freedesktop.DBus.Error.AccessDenied";
constexpr const char* kGroupName = "harrowind-access-test";
constexpr gid_t kGroup = 4200;
// The bus admits only users the system knows: three every Debian system has, none of them
// root or in a group of ours but by the test's own table.
constexpr uid_t kMember = 1 /* daemon */, kListener = 2 /* bin */, kOrdinary = 65534 /* nobody */;

constexpr const char* kPasswd = "C:\\etc\\passwd";
constexpr const char* kPrivate = "C:\\Private\\eicar.com";
constexpr const char* kMemberFile = "C:\\Home\\member\\eicar.com";
constexpr const char* kTool = "C:\\Program\\HwTools\\Restore Windows File Associations.bat";

struct User {
  const char* name;
  uid_t uid;
};
const User kRoot{"root", 0}, kMemberUser{"member", kMember}, kOrdinaryUser{"ordinary", kOrdinary};
// A client's whole run or a scan's signals: a scan of the test's few files takes a second or
// two alone.
constexpr std::chrono::milliseconds kScanBound = hwtest::Bound(std::chrono::seconds(60));

// One service in process: its own connection under its name, its loop on a thread of its
// own, and its objects made and ended on that thread (the engine's context is the thread's).
struct HostedService {
  std::unique_ptr<sdbus::IConnection> connection;
  std::unique_ptr<svcframe::BusLoop> loop;
  std::unique_ptr<svcframe::BusClients> clients;
  std::unique_ptr<svcframe::ServiceContext> context;
  std::unique_ptr<svcframe::ServiceObjects> objects;
  std::thread thread;

  void Start(const char* busName, const svcframe::CallerPolicy& policy, svcframe::IAuthority& authority,
             const std::function<std::unique_ptr<svcframe::ServiceObjects>(svcframe::ServiceContext&)>& make) {
    connection = sdbus::createSystemBusConnection(busName);
    loop = std::make_unique<svcframe::BusLoop>(*connection);
    clients = std::make_unique<svcframe::BusClients>(*connection);
    context = std::make_unique<svcframe::ServiceContext>(svcframe::ServiceContext{*connection, *loop, *clients, policy,
                                                                                  &authority});
    thread = std::thread([this] { loop->Run(); });
    OnLoop([&] { objects = make(*context); });
  }
  // Runs the task on the loop's thread and waits for it.
  void OnLoop(const std::function<void()>& task) {
    std::promise<void> done;
    std::future<void> ran = done.get_future();
    loop->Post([&] {
      task();
      done.set_value();
    });
    hwtest::WaitOrAbort(ran, "a task posted to the service loop");
  }
  void Stop() {
    if (!thread.joinable()) return;
    OnLoop([&] {
      objects->Stop();
      objects.reset();
    });
    loop->Quit();
    thread.join();
  }
};

class AccessTableTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the clients run as other users";
    HwXmlFixture::SetUp();
    InstallDefaults();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    unsetenv("COMSPEC");
    ResetEngineLog();
    UseProcessTable();
    fs::create_directories(HostPath("C:\\Program\\Definitions"));
    fs::copy_file(LURCA_LIBRARY, HostPath("C:\\Program\\Definitions\\libLurca.so"));
    fs::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Program\\Definitions\\lurca.def"));
    MakeHostFolder("C:\\Program\\quarantine");
    // The outside: root's file every user reads, root's private folder, a member's folder.
    WriteHostFile(kPasswd, "root:x:0:0:root:/root:/bin/sh\n");
    WriteHostFile(kPrivate, hwsamples::StandardTestFile());
    ::chmod(HostPath("C:\\Private").c_str(), 0700);
    WriteHostFile(kMemberFile, hwsamples::StandardTestFile());
    ::chown(HostPath("C:\\Home\\member").c_str(), kMember, kMember);
    ::chown(HostPath(kMemberFile).c_str(), kMember, kMember);
    MakeHostFolder("C:\\Empty");
    WriteHostFile("C:\\Root\\note", "root's note\n");
    // The recovery tool (it leaves a mark when it runs) and what it is run with.
    WriteHostFile(kTool, "#!/bin/sh\necho ran > '" + HostPath("C:\\ran") + "'\n");
    WriteHostFile("C:\\Program\\HwTools\\Restore Windows File Associations.reg",
                  "Windows Registry Editor Version 5.00\n");
    fs::copy_file(REG_IMPORT_TOOL, HostPath("C:\\Program\\hwregimport"));
    ::chmod(HostPath(kTool).c_str(), 0755);
    WriteProgramFile("HwTools.xml",
                     "<HwTools><HwRecovery><HwRecoveryOption id=\"1014\" name=\"Associations\" enabled=\"true\"/>"
                     "</HwRecovery></HwTools>");
    WriteProfile(0);
    // The machine's folders are the test's own; every user must reach C:.
    for (fs::path folder = HostPath("C:\\"); folder != "/tmp" && folder.has_parent_path();
         folder = folder.parent_path())
      ::chmod(folder.c_str(), 0755);
    outsideBefore_ = Outside();

    bus_ = std::make_unique<PrivateBus>();
    ASSERT_TRUE(bus_->Running());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->Address().c_str(), 1);
    // The group database is a table here, read at every call.
    const svcframe::CallerPolicy policy(
        0, kGroupName,
        svcframe::GroupDirectory{
            [](const std::string& name) { return name == kGroupName ? std::optional<gid_t>(kGroup) : std::nullopt; },
            [this](uid_t uid) {
              const std::lock_guard<std::mutex> lock(membersMutex_);
              return members_.count(uid) != 0 ? std::vector<gid_t>{uid, kGroup} : std::vector<gid_t>{};
            }});
    scan_.Start(scansvc::kScanServiceBusName, policy, authority_, [this](svcframe::ServiceContext& context) {
      return std::make_unique<scansvc::ScanService>(context, scanEngine_, profiles_, "C:\\Program");
    });
    settings_.settings->enabled = true;
    ap_.Start(apsvc::kApServiceBusName, policy, authority_, [this](svcframe::ServiceContext& context) {
      return std::make_unique<apsvc::ApService>(
          context, apsvc::ApServiceDeps{library_, apEngine_, settings_, securityCenter_, "C:\\Program", 1}, updates_);
    });
  }
  void TearDown() override {
    scan_.Stop();
    ap_.Stop();
    bus_.reset();
    ResetEngineLog();
    if (::geteuid() == 0) HwXmlFixture::TearDown();
  }

  // The custom profile every context scan uses: 0 quarantines what it finds, 2 prompts.
  void WriteProfile(int action) {
    const std::string flags =
        "virus=\"true\" spyware=\"true\" adware=\"true\" dailer=\"true\" lowriskprograms=\"false\" "
        "smartdisinfection=\"true\" heuristic=\"true\" acrhives=\"false\" systemmemory=\"false\" registry=\"false\" "
        "bootsectors=\"false\" cookies=\"false\" rootkits=\"false\"";
    WriteProgramFile("HwScanConfig.xml", "<Scan-Config><ScanSetting scanType=\"0\" priority=\"1\" action=\"" +
                                             std::to_string(action) + "\" " + flags +
                                             "><pathsToScan/><exclusions><folders enabled=\"false\"/>"
                                             "<files enabled=\"false\"/><extensions enabled=\"false\"/></exclusions>"
                                             "</ScanSetting></Scan-Config>");
  }
  // Each outside file's bytes, owner and mode ("gone" once it is not there).
  std::map<std::string, std::string> Outside() const {
    std::map<std::string, std::string> state;
    for (const char* path : {kPasswd, kPrivate, kMemberFile}) {
      struct stat st {};
      state[path] = ::stat(HostPath(path).c_str(), &st) != 0
                        ? std::string("gone")
                        : ReadHostFile(path) + "|" + std::to_string(st.st_uid) + "|" + std::to_string(st.st_mode);
    }
    return state;
  }
  std::unique_ptr<ChildProcess> Client(const User& user, std::vector<std::string> arguments, uid_t uid = 0) {
    std::vector<std::string> command;
    const uid_t as = uid != 0 ? uid : user.uid;
    if (as != 0) {
      const bool member = as == kMember || as == kListener;
      command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(as), "--regid=" + std::to_string(as),
                 member ? "--groups=" + std::to_string(kGroup) : "--clear-groups", "--"};
    }
    command.insert(command.end(), {"/usr/bin/python3", ACCESS_CLIENT});
    command.insert(command.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(command, std::map<std::string, std::string>{
                                                       {"DBUS_SYSTEM_BUS_ADDRESS", bus_->Address()}, {"HOME", "/"}});
  }
  // Runs a client to its end, and lets a scan it started finish (the recovery runs after
  // the last event); its lines.
  std::vector<std::string> Run(const User& user, std::vector<std::string> arguments) {
    std::unique_ptr<ChildProcess> client = Client(user, arguments);
    EXPECT_TRUE(client->WaitForLine("done", kScanBound)) << ::testing::PrintToString(client->Output());
    const bool startsScan = std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
      return argument.rfind("scan.RunContextScanner", 0) == 0;
    });
    if (startsScan) WaitScanIdle();
    return client->Output();
  }
  void WaitScanIdle() {
    const auto deadline = std::chrono::steady_clock::now() + kScanBound;
    bool busy = true;
    while (busy && std::chrono::steady_clock::now() < deadline) {
      scan_.OnLoop([&] { busy = scan_.objects->Busy(); });
      if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(busy) << "the scan to end";
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return platform::ToLowerAscii(line).find(platform::ToLowerAscii(text)) != std::string::npos;
    });
  }
  // The text of the first reply to method ("reply METHOD \"text\""); empty when none.
  static std::string ReplyText(const std::vector<std::string>& lines, const std::string& method) {
    const std::string prefix = "reply " + method + " \"";
    for (const std::string& line : lines)
      if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size())
        return line.substr(prefix.size(), line.size() - prefix.size() - 1);
    return {};
  }
  static std::vector<std::string> Signals(const std::vector<std::string>& lines) {
    std::vector<std::string> signals;
    for (const std::string& line : lines)
      if (line.rfind("signal ", 0) == 0) signals.push_back(line);
    return signals;
  }
  apsvc::testing::CallLog ApLog() {
    apsvc::testing::CallLog log;
    ap_.OnLoop([&] { log = log_; });
    return log;
  }

  std::unique_ptr<PrivateBus> bus_;
  // Read by the services' threads at every call; the test changes it between calls, ordered
  // with them only through the client process.
  std::mutex membersMutex_;
  std::set<uid_t> members_{kMember, kListener};
  svcframe::PolkitAuthority authority_;  // on the private bus: nobody answers
  scansvc::QdteScanEngine scanEngine_;
  scansvc::HwXmlScanProfiles profiles_;
  apsvc::testing::CallLog log_;
  apsvc::testing::RecordingLibrary library_{log_};
  apsvc::QdteApEngine apEngine_;
  apsvc::testing::TableSettings settings_;
  apsvc::testing::KeptSecurityCenter securityCenter_;
  updsvc::testing::ScriptedHost updates_;
  HostedService scan_;
  HostedService ap_;
  std::map<std::string, std::string> outsideBefore_;
};

struct Row {
  const char* what;
  const User& user;
  std::vector<std::string> steps;
  // The lines the client must print.
  std::vector<std::string> expected;
};

// The member and the ordinary user: every row refused, or carried out within the caller's
// own rights, and the outside unchanged.
TEST_F(AccessTableTest, NoCallGivesAMemberOrAnOrdinaryUserMoreThanItsOwnRights) {
  // Two listeners that made themselves known (a call round trip: their subscriptions are
  // in place), who must hear nothing of other users' scans.
  std::unique_ptr<ChildProcess> memberListener =
      Client(kMemberUser, {"--listen", "120", "scan.EnableScheduler"}, kListener);
  std::unique_ptr<ChildProcess> stranger = Client(kOrdinaryUser, {"--listen", "120", "ap.GetApStatus"});
  ASSERT_TRUE(memberListener->WaitForLine("reply EnableScheduler"))
      << ::testing::PrintToString(memberListener->Output());
  ASSERT_TRUE(stranger->WaitForLine(std::string("error GetApStatus ") + kDenied));

  const std::string deniedSuffix = std::string(" ") + kDenied;
  const std::vector<Row> rows = {
      {"quarantine of root's file",
       kMemberUser,
       {"quarantine.QurantineFile=[\"C:\\\\etc\\\\passwd\"]"},
       {"error QurantineFile org.harrowind.Error.QuarantineFailed"}},
      {"quarantine of root's file",
       kOrdinaryUser,
       {"quarantine.QurantineFile=[\"C:\\\\etc\\\\passwd\"]"},
       {"error QurantineFile" + deniedSuffix}},
      {"scan of root's private folder",
       kMemberUser,
       {"--until", "CleanerResultsReady", "scan.RunContextScanner=[\"C:\\\\Private\"]"},
       {"reply RunContextScanner null"}},
      {"scan of root's private folder",
       kOrdinaryUser,
       {"scan.RunContextScanner=[\"C:\\\\Private\"]"},
       {"error RunContextScanner" + deniedSuffix}},
      {"stopping protection", kMemberUser, {"ap.StopAp"}, {"error StopAp" + deniedSuffix}},
      {"stopping protection", kOrdinaryUser, {"ap.StopAp"}, {"error StopAp" + deniedSuffix}},
      {"exempting a process", kMemberUser, {"ap.AllowPids=[[4242]]"}, {"error AllowPids" + deniedSuffix}},
      {"exempting a process", kOrdinaryUser, {"ap.AllowPids=[[4242]]"}, {"error AllowPids" + deniedSuffix}},
      {"deleting the quarantine",
       kMemberUser,
       {"quarantine.DeleteQuarantine=[0]"},
       {"error DeleteQuarantine" + deniedSuffix}},
      {"applying protection settings", kOrdinaryUser, {"ap.ApplySettings"}, {"error ApplySettings" + deniedSuffix}},
      {"arming the schedule", kMemberUser, {"scan.EnableScheduler"}, {"reply EnableScheduler null"}},
      {"turning the schedule off", kMemberUser, {"scan.DisableScheduler"}, {"error DisableScheduler" + deniedSuffix}},
      {"turning the schedule off", kOrdinaryUser, {"scan.DisableScheduler"}, {"error DisableScheduler" + deniedSuffix}},
      {"a security option", kMemberUser, {"option.SetStatus=[2001, 1]"}, {"error SetStatus" + deniedSuffix}},
      {"a security option", kOrdinaryUser, {"option.GetStatus=[2001]"}, {"error GetStatus" + deniedSuffix}},
      // Never taken against the service's own folder.
      {"a relative path",
       kMemberUser,
       {"quarantine.QurantineFile=[\"../../etc/passwd\"]", "scan.RunContextScanner=[\"Private\"]",
        "quarantine.QurantineFile=[\"\"]"},
       {"error QurantineFile org.harrowind.Error.PathNotAbsolute",
        "error RunContextScanner org.harrowind.Error.PathNotAbsolute"}},
  };
  const apsvc::testing::CallLog logBefore = ApLog();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + " as " + row.user.name);
    const std::vector<std::string> lines = Run(row.user, row.steps);
    for (const std::string& line : row.expected) EXPECT_THAT(lines, ::testing::Contains(line));
    // A scan of what it cannot read names nothing in it, even to the caller.
    EXPECT_FALSE(Has(lines, "eicar")) << ::testing::PrintToString(lines);
    EXPECT_EQ(Outside(), outsideBefore_);
  }
  // The protection library saw none of the refused calls.
  EXPECT_EQ(ApLog(), logBefore);

  // The cleaner's document, edited to name root's file: that fix fails and changes nothing.
  WriteProfile(2);
  std::vector<std::string> lines =
      Run(kMemberUser, {"--until", "CleanerResultsReady", "scan.RunContextScanner=[\"C:\\\\Home\\\\member\"]",
                        "clean-edited=C:\\Home\\member\\eicar.com>C:\\etc\\passwd"});
  EXPECT_THAT(lines, ::testing::Contains("reply RunCleanner null"));
  EXPECT_TRUE(Has(lines, "signal ThreatDetected")) << ::testing::PrintToString(lines);  // its own file
  EXPECT_EQ(Outside(), outsideBefore_);
  EXPECT_THAT(Run(kOrdinaryUser, {"scan.RunContextScanner=[\"C:\\\\Home\\\\member\"]"}),
              ::testing::Contains(std::string("error RunContextScanner ") + kDenied));

  // The recovery tool after a member's scan needs an authorisation nobody gives here.
  WriteProfile(0);
  lines = Run(kMemberUser, {"--until", "CleanerResultsReady", "scan.RunContextScanner=[\"C:\\\\Empty\"]"});
  ASSERT_THAT(lines, ::testing::Contains("reply RunContextScanner null"));
  EXPECT_FALSE(HostFileExists("C:\\ran"));

  // Nobody else heard anything of those scans.
  memberListener->Signal(SIGTERM);
  stranger->Signal(SIGTERM);
  memberListener->Wait();
  stranger->Wait();
  for (ChildProcess* listener : {memberListener.get(), stranger.get()}) {
    EXPECT_TRUE(listener->ReadToEnd());  // whatever is left in the pipe
    EXPECT_THAT(Signals(listener->Output()), ::testing::IsEmpty()) << ::testing::PrintToString(listener->Output());
  }

  // Quarantine and restore within the member's own rights: its file goes and comes back
  // as it was; root's record is not restored for it.
  const std::string rootId =
      ReplyText(Run(kRoot, {"quarantine.QurantineFile=[\"C:\\\\Root\\\\note\"]"}), "QurantineFile");
  ASSERT_FALSE(rootId.empty());
  const std::string memberId =
      ReplyText(Run(kMemberUser, {"quarantine.QurantineFile=[\"C:\\\\Home\\\\member\\\\eicar.com\"]"}),
                "QurantineFile");
  ASSERT_FALSE(memberId.empty());
  EXPECT_FALSE(HostFileExists(kMemberFile));
  // The quarantine's listings show the member its own record only; root sees both.
  lines = Run(kMemberUser, {"quarantine.GetQurantinedRecords", "quarantine.GetFirstQurantineRecord",
                            "quarantine.GetNextQurantineRecord=[\"" + memberId + "\"]",
                            "quarantine.GetQurantineRecord=[\"" + rootId + "\"]"});
  EXPECT_TRUE(Has(lines, "reply GetFirstQurantineRecord [\"" + memberId)) << ::testing::PrintToString(lines);
  EXPECT_THAT(lines,
              ::testing::IsSupersetOf({"reply GetNextQurantineRecord [\"\", \"\"]", "reply GetQurantineRecord \"\""}));
  EXPECT_FALSE(Has(lines, rootId) || Has(lines, "Root\\\\note")) << ::testing::PrintToString(lines);
  lines = Run(kRoot, {"quarantine.GetQurantinedRecords"});
  EXPECT_TRUE(Has(lines, rootId) && Has(lines, memberId)) << ::testing::PrintToString(lines);
  lines = Run(kMemberUser,
              {"quarantine.UnQuarantine=[\"" + rootId + "\"]", "quarantine.UnQuarantine=[\"" + memberId + "\"]"});
  EXPECT_THAT(lines, ::testing::IsSupersetOf({"error UnQuarantine org.harrowind.Error.NoQuarantineRecord",
                                              "reply UnQuarantine null"}));
  EXPECT_FALSE(HostFileExists("C:\\Root\\note"));
  EXPECT_EQ(Outside(), outsideBefore_);  // its file back as it was, its owner's

  // A name that is not UTF-8 goes by the bus's rule for host paths (0xE9 as U+F0E9), and
  // the file comes back with its bytes, owner and mode.
  const std::string oddName = HostPath("C:\\Home\\member") + "/caf\xE9.com";
  std::ofstream(oddName) << hwsamples::StandardTestFile();
  ::chown(oddName.c_str(), kMember, kMember);
  ::chmod(oddName.c_str(), 0640);
  const std::string oddId = ReplyText(
      Run(kMemberUser, {"quarantine.QurantineFile=[\"" + HostPath("C:\\Home\\member") + "/caf\\uf0e9.com\"]"}),
      "QurantineFile");
  ASSERT_FALSE(oddId.empty());
  EXPECT_FALSE(fs::exists(oddName));
  EXPECT_THAT(Run(kMemberUser, {"quarantine.UnQuarantine=[\"" + oddId + "\"]"}),
              ::testing::Contains("reply UnQuarantine null"));
  struct stat st {};
  ASSERT_EQ(::stat(oddName.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kMember);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Membership counts from the next call on: the ordinary user joins the group.
  {
    const std::lock_guard<std::mutex> lock(membersMutex_);
    members_.insert(kOrdinary);
  }
  EXPECT_THAT(Run(kOrdinaryUser, {"scan.EnableScheduler", "option.GetStatus=[2001]"}),
              ::testing::Contains("reply EnableScheduler null"));

  // An administrator's authorisation opens exactly the act it names, to the member alone.
  ChildProcess authority({"/usr/bin/python3", FAKE_AUTHORITY, SHIPPED_ACTIONS,
                          std::to_string(kMember) + ":" + svcframe::kActionStopProtection,
                          std::to_string(kMember) + ":" + svcframe::kActionChangeSettings},
                         {{"DBUS_SYSTEM_BUS_ADDRESS", bus_->Address()}});
  ASSERT_TRUE(authority.WaitForLine("ready")) << ::testing::PrintToString(authority.Output());
  EXPECT_THAT(Run(kMemberUser, {"ap.StopAp", "ap.AllowPids=[[4242]]"}),
              ::testing::IsSupersetOf({std::string("reply StopAp null"), std::string("error AllowPids ") + kDenied}));
  EXPECT_THAT(Run(kOrdinaryUser, {"ap.StopAp"}), ::testing::Contains(std::string("error StopAp ") + kDenied));
  EXPECT_THAT(Run(kMemberUser, {"scan.DisableScheduler", "option.SetStatus=[2001, 1]"}),
              ::testing::IsSupersetOf({"reply DisableScheduler null", "reply SetStatus null"}));
  EXPECT_THAT(Run(kOrdinaryUser, {"scan.DisableScheduler", "option.SetStatus=[2001, 1]"}),
              ::testing::IsSupersetOf({std::string("error DisableScheduler ") + kDenied,
                                       std::string("error SetStatus ") + kDenied}));
  const apsvc::testing::CallLog log = ApLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "QDAPStop"), 1);
  EXPECT_THAT(log, ::testing::Not(::testing::Contains("QDAPAddAllowedPid 4242")));
}

// Root: the same calls are granted, and only root and the scan's own caller hear its
// events; even root's document cannot point the cleaner at a file the scan did not find,
// and the recovery tool runs only when nobody else could have changed it.
TEST_F(AccessTableTest, RootIsGrantedWhatTheOthersAreRefused) {
  std::unique_ptr<ChildProcess> memberListener =
      Client(kMemberUser, {"--listen", "120", "scan.EnableScheduler"}, kListener);
  ASSERT_TRUE(memberListener->WaitForLine("reply EnableScheduler"))
      << ::testing::PrintToString(memberListener->Output());

  // An edited document first, while the outside is whole.
  WriteProfile(2);
  std::vector<std::string> lines =
      Run(kRoot, {"--until", "CleanerResultsReady", "scan.RunContextScanner=[\"C:\\\\Home\\\\member\"]",
                  "clean-edited=C:\\Home\\member\\eicar.com>C:\\etc\\passwd"});
  EXPECT_THAT(lines, ::testing::Contains("reply RunCleanner null"));
  EXPECT_EQ(Outside(), outsideBefore_);

  // A member cannot steer root's run: a prompt waits for root's answer, not the member's.
  std::unique_ptr<ChildProcess> starter =
      Client(kRoot, {"--until", "CleanerResultsReady", "scan.RunContextScanner=[\"C:\\\\Home\\\\member\"]"});
  ASSERT_TRUE(starter->WaitForLine("signal ScannerResultsReady", kScanBound));
  EXPECT_THAT(Run(kMemberUser, {"scan.RunCleanner=[\"<x/>\"]", "scan.StopScan"}),
              ::testing::IsSupersetOf({std::string("error RunCleanner ") + kDenied,
                                       std::string("error StopScan ") + kDenied}));
  EXPECT_THAT(Run(kRoot, {"scan.StopScannerWithoutClean"}), ::testing::Contains("reply StopScannerWithoutClean null"));
  ASSERT_TRUE(starter->WaitForLine("done", kScanBound));
  WaitScanIdle();
  EXPECT_EQ(Outside(), outsideBefore_);

  // A recovery tool the group may write is refused with a line naming it; root's own runs.
  WriteProfile(0);
  ::chmod(HostPath(kTool).c_str(), 0775);
  fs::remove(HostPath("C:\\ran"));  // root's runs above ran the tool
  platform::StartDebugOutputCapture();
  Run(kRoot, {"--until", "CleanerResultsReady", "scan.RunContextScanner=[\"C:\\\\Empty\"]"});
  const std::vector<std::string> debug = platform::StopDebugOutputCapture();
  EXPECT_FALSE(HostFileExists("C:\\ran"));
  EXPECT_THAT(debug, ::testing::Contains("Refused to run " + HostPath(kTool) + ": " + HostPath(kTool) +
                                         " is writable by group or others"));
  ::chmod(HostPath(kTool).c_str(), 0755);
  Run(kRoot, {"--until", "CleanerResultsReady", "scan.RunContextScanner=[\"C:\\\\Empty\"]"});
  EXPECT_TRUE(HostFileExists("C:\\ran"));

  // Root's scan of its private folder: root hears it, the member listening does not.
  lines = Run(kRoot, {"--until", "CleanerResultsReady", "scan.RunContextScanner=[\"C:\\\\Private\"]"});
  EXPECT_TRUE(Has(lines, "signal ThreatDetected")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(Has(lines, "C:\\\\Private\\\\eicar.com")) << ::testing::PrintToString(lines);
  EXPECT_FALSE(HostFileExists(kPrivate));

  // Re-reading root's protection settings is a member's to ask.
  lines = Run(kMemberUser, {"ap.ApplySettings"});
  EXPECT_THAT(lines, ::testing::Contains("reply ApplySettings null"));

  // Protection: stopped, a process exempted, settings applied.
  lines = Run(kRoot, {"ap.StopAp", "ap.AllowPids=[[4242]]", "ap.ApplySettings", "scan.DisableScheduler",
                      "option.SetStatus=[2001, 1]"});
  EXPECT_THAT(lines, ::testing::IsSupersetOf({"reply StopAp null", "reply AllowPids null", "reply ApplySettings null",
                                              "reply DisableScheduler null", "reply SetStatus null"}));
  const apsvc::testing::CallLog log = ApLog();
  EXPECT_THAT(log, ::testing::Contains("QDAPStop"));
  EXPECT_THAT(log, ::testing::Contains("QDAPAddAllowedPid 4242"));

  // Root's file, quarantined at root's word.
  lines = Run(kRoot, {"quarantine.QurantineFile=[\"C:\\\\etc\\\\passwd\"]"});
  EXPECT_TRUE(Has(lines, "reply QurantineFile \"{")) << ::testing::PrintToString(lines);
  EXPECT_FALSE(HostFileExists(kPasswd));

  memberListener->Signal(SIGTERM);
  memberListener->Wait();
  EXPECT_TRUE(memberListener->ReadToEnd());
  EXPECT_THAT(Signals(memberListener->Output()), ::testing::IsEmpty())
      << ::testing::PrintToString(memberListener->Output());
}

// A protection detection names a file: root's clients hear it, and the clients of the user
// whose process opened it; a member listening hears only of its own processes.
TEST_F(AccessTableTest, ProtectionDetectionsReachOnlyRootAndTheUserWhoseProcessActed) {
  std::unique_ptr<ChildProcess> rootListener = Client(kRoot, {"--listen", "120", "ap.GetApStatus"});
  std::unique_ptr<ChildProcess> memberListener = Client(kMemberUser, {"--listen", "120", "ap.GetApStatus"}, kListener);
  ASSERT_TRUE(rootListener->WaitForLine("reply GetApStatus")) << ::testing::PrintToString(rootListener->Output());
  ASSERT_TRUE(memberListener->WaitForLine("reply GetApStatus")) << ::testing::PrintToString(memberListener->Output());

  const auto report = [](const char16_t* object, pid_t process) {
    QdapReportRecord record{};
    record.Kind = 1;
    record.ProcessId = static_cast<uint32_t>(process);
    record.ThreatId = 7;
    record.FileObject = object;
    apsvc::ApReportCallback(0, 0, 0, 0, &record, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u"{Q}", 0, 0);
  };
  report(u"C:\\Private\\eicar.com", ::getpid());  // root's process
  report(u"C:\\Home\\member\\eicar.com", memberListener->Pid());
  EXPECT_TRUE(rootListener->WaitForLine("Private", kScanBound));
  EXPECT_TRUE(rootListener->WaitForLine("member", kScanBound));
  ASSERT_TRUE(memberListener->WaitForLine("member", kScanBound));
  memberListener->Signal(SIGTERM);
  memberListener->Wait();
  rootListener->Signal(SIGTERM);
  EXPECT_FALSE(Has(memberListener->Output(), "Private")) << ::testing::PrintToString(memberListener->Output());
}

}  // namespace
