// The enterprise update client against a pyftpdlib server on loopback, with the engine and
// the stand-in core in process: real packages, really applied.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <functional>
#include <set>

#include "LurcaTestKit.h"
#include "Signature.h"
#include "clients/update/EnterpriseUpdate.h"
#include "clients/update/HwEnterpriseUpdate.h"
#include "clients/update/UpdatePlan.h"
#include "clients/update/tests/FtpPeer.h"
#include "engine/common/tests/EngineLogReset.h"
#include "include/Qdte.h"
#include "engine/common/CommonTrace.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/testkit/PlatformHooks.h"
#include "xml/tests/HwXmlFixture.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

struct Call {
  int status;
  long total;
  long soFar;
};
std::vector<Call> gCalls;
// Answers 0 to the first progress call of the package of this size (-1: never).
long gStopAtSize = -1;

// Answers 0 to a progress call that repeats the one before: one asked while no byte came.
bool gStopWhenNothingCame = false;

int Record(int status, long total, long soFar) {
  const bool repeated = !gCalls.empty() && status == 0 && gCalls.back().status == 0 && gCalls.back().total == total &&
                        gCalls.back().soFar == soFar;
  gCalls.push_back({status, total, soFar});
  if (gStopWhenNothingCame && repeated) return 0;
  return status == 0 && total == gStopAtSize ? 0 : 1;
}

std::string Incremental(int base, int version) {
  return "lurca-definitions 1\nupdate incremental " + std::to_string(base) + "\nversion " + std::to_string(version) +
         "\nreleased 2024-06-01\n";
}

class EnterpriseUpdateTest : public HwXmlFixture {
 public:
  void SetUp() override {
    HwXmlFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ResetEngineLog();
    gCalls.clear();
    gStopAtSize = -1;
    gStopWhenNothingCame = false;
    MakeHostFolder("C:\\Program\\Downloads");
    MakeHostFolder("C:\\Program\\quarantine");
    serverRoot_ = root_ + "/ftproot";
    fs::create_directories(serverRoot_ + "/manifest");
    fs::create_directories(serverRoot_ + "/def");
    Offer("pkg100.upd", lurca::WriteFullUpdate(lurca::testkit::SampleDefinitions(100)));
    Offer("pkg110.upd", Incremental(100, 110));
    Offer("pkg120.upd", Incremental(110, 120) + "# the last package\n");  // sizes tell the packages apart
  }
  void TearDown() override {
    QdfwCloseDuviroDigine();
    ResetEngineLog();
    HwXmlFixture::TearDown();
  }

  void Install(int version) {
    fs::create_directories(HostPath("C:\\Program\\Definitions"));
    // Never over the loaded core: the engine keeps it mapped.
    fs::copy_file(LURCA_LIBRARY, HostPath("C:\\Program\\Definitions\\libLurca.so"), fs::copy_options::skip_existing);
    lurca::testkit::WriteDefinitionsFolder(HostPath("C:\\Program\\Definitions"),
                                           lurca::testkit::SampleDefinitions(version));
    ASSERT_TRUE(QdfwOpenDuviroDigineW(u"C:\\Program\\Definitions", u"C:\\Program\\quarantine"));
  }
  static std::string Version() {
    char text[32] = {};
    return QdfwGetDefVersionA(text, sizeof text) ? text : "none";
  }
  // A package on the server with its signature beside it (by the development key unless
  // another is given).
  void Offer(const std::string& name, const std::string& bytes,
             const std::string& key = lurca::testkit::DevelopmentKey()) {
    lurca::testkit::WriteSignedFile(serverRoot_ + "/def/" + name, bytes, key);
    sizes_[name] = static_cast<long>(bytes.size());
  }
  // A manifest of full 100, incremental 110 and 120, under URLs of several segments.
  void WriteManifest(const std::string& packages = {}) {
    std::string text = "<?xml version=\"1.0\"?>\n<Tovik>\n";
    if (packages.empty()) {
      text += Package(100, "http://updates.example/full/pkg100.upd", false);
      text += Package(110, "http://updates.example/inc/pkg110.upd", true);
      text += Package(120, "http://updates.example/inc/pkg120.upd", true);
    } else {
      text += packages;
    }
    std::ofstream(serverRoot_ + "/manifest/manifest.xml") << text << "</Tovik>\n";
  }
  std::string Package(int version, const std::string& url, bool incremental) {
    const std::string name = hweu::PackageFileName(url);
    return "  <Package PackageVersion=\"" + std::to_string(version) + "\" URL=\"" + url + "\" IsIncrementalPackage=\"" +
           (incremental ? "1" : "0") + "\" FileSize=\"" + std::to_string(sizes_[name]) + "\"/>\n";
  }
  int Update(long installed, int port) { return HwEnterpriseUpdate(installed, u"127.0.0.1", port, u"", u"", &Record); }

  static std::vector<int> Statuses() {
    std::vector<int> statuses;
    for (const Call& call : gCalls)
      if (statuses.empty() || statuses.back() != call.status || call.status != 0) statuses.push_back(call.status);
    return statuses;
  }
  static std::vector<std::string> Retrieved(const std::vector<std::string>& commands) {
    std::vector<std::string> files;
    for (const std::string& line : commands)
      if (line.rfind("RETR ", 0) == 0) files.push_back(line.substr(5));
    return files;
  }
  // Every entry under the drive, but the engine's own folders.
  std::set<std::string> DriveEntries() {
    std::set<std::string> entries;
    const fs::path drive = HostPath("C:\\");
    for (const auto& entry : fs::recursive_directory_iterator(drive)) {
      const std::string relative = fs::relative(entry.path(), drive).string();
      if (relative.rfind("Program/Definitions", 0) == 0 || relative.rfind("Program/quarantine", 0) == 0) continue;
      entries.insert(relative);
    }
    return entries;
  }

  std::string Host(std::string_view windowsPath) const { return HostPath(windowsPath); }

  std::string serverRoot_;
  std::map<std::string, long> sizes_;
};

// The choice by the installed version: the next increment, a full chain fetched whole
// before any is applied (whose older full package the core refuses: definitions never go
// back), or nothing; and the transfer modes the server saw.
TEST_F(EnterpriseUpdateTest, TakesWhatTheInstalledVersionNeeds) {
  struct Case {
    int installed;
    int result;
    std::vector<std::string> fetched;
    std::vector<int> statuses;
    std::string after;
  };
  const std::vector<Case> cases = {
      {110, 1, {"def/pkg120.upd"}, {0, 1, 3}, "120"},
      {105, 0, {"def/pkg100.upd", "def/pkg110.upd", "def/pkg120.upd"}, {0, 1, 7}, "105"},
      {130, 1, {}, {4}, "130"},
  };
  WriteManifest();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed);
    gCalls.clear();
    Install(c.installed);
    {
      FtpPeer peer(serverRoot_);
      EXPECT_EQ(Update(c.installed, peer.Port()), c.result);
      const std::vector<std::string> commands = peer.Commands();
      // Each package with its signature.
      std::vector<std::string> expected = {"manifest/manifest.xml"};
      for (const std::string& package : c.fetched) {
        expected.push_back(package);
        expected.push_back(package + ".sig");
      }
      EXPECT_EQ(Retrieved(commands), expected);
      // Passive, ASCII for the manifest, binary for each package.
      EXPECT_THAT(commands, testing::Contains("PASV"));
      std::string mode;
      for (const std::string& line : commands) {
        if (line.rfind("TYPE ", 0) == 0) mode = line;
        if (line.rfind("RETR manifest", 0) == 0) {
          EXPECT_EQ(mode, "TYPE A");
        }
        if (line.rfind("RETR def/", 0) == 0) {
          EXPECT_EQ(mode, "TYPE I");
        }
      }
    }
    EXPECT_EQ(Statuses(), c.statuses);
    EXPECT_EQ(Version(), c.after);
    EXPECT_TRUE(fs::is_empty(HostPath("C:\\Program\\Downloads")));
    QdfwCloseDuviroDigine();
  }
}

TEST_F(EnterpriseUpdateTest, ReportsDownloadProgressWithTheManifestSize) {
  WriteManifest();
  Install(110);
  FtpPeer peer(serverRoot_);
  ASSERT_EQ(Update(110, peer.Port()), 1);
  ASSERT_GE(gCalls.size(), 3u);
  EXPECT_EQ(gCalls[0].status, 0);
  EXPECT_EQ(gCalls[0].total, sizes_["pkg120.upd"]);
  const Call& last = gCalls[gCalls.size() - 3];  // the end of the data, then 1 and 3
  EXPECT_EQ(last.soFar, sizes_["pkg120.upd"]);
}

// Every failure ends 7 (or 2 when stopped) and FALSE, with the definitions it leaves and
// nothing written outside Downloads but the manifest.
TEST_F(EnterpriseUpdateTest, FailuresEndTheRunAndSayFalse) {
  struct Case {
    const char* name;
    int installed;
    std::function<void(EnterpriseUpdateTest&)> arrange;
    bool serve;
    int status;
    std::string after;
    std::vector<std::string> fetched;
    const char* debugLine;
  };
  const std::vector<Case> cases = {
      {"no server",
       110,
       [](EnterpriseUpdateTest& t) { t.WriteManifest(); },
       false,
       7,
       "110",
       {},
       "InternetConnect failed"},
      {"stopped in the second package",
       100,
       [](EnterpriseUpdateTest& t) {
         t.WriteManifest();
         gStopAtSize = t.sizes_["pkg120.upd"];
       },
       true,
       2,
       "110",
       {"manifest/manifest.xml", "def/pkg110.upd", "def/pkg110.upd.sig", "def/pkg120.upd"},
       nullptr},
      {"a package the engine refuses",
       100,
       [](EnterpriseUpdateTest& t) {
         t.Offer("pkg110.upd", "lurca-definitions 1\nupdate incremental 100\nversion 99\n");
         t.WriteManifest();
       },
       true,
       7,
       "100",
       {"manifest/manifest.xml", "def/pkg110.upd", "def/pkg110.upd.sig"},
       "The engine refused the package pkg110.upd"},
      {"a package signed by another key",
       100,
       [](EnterpriseUpdateTest& t) {
         t.Offer("pkg110.upd", Incremental(100, 110), lurca::NewPrivateKey());
         t.WriteManifest();
       },
       true,
       7,
       "100",
       {"manifest/manifest.xml", "def/pkg110.upd", "def/pkg110.upd.sig"},
       "The engine refused the package pkg110.upd"},
      {"a package without its signature",
       100,
       [](EnterpriseUpdateTest& t) {
         t.WriteManifest();
         fs::remove(t.serverRoot_ + "/def/pkg110.upd.sig");
       },
       true,
       7,
       "100",
       {"manifest/manifest.xml", "def/pkg110.upd"},
       "The signature of the package pkg110.upd"},
      {"a failed fetch in a chain starting below",
       105,
       [](EnterpriseUpdateTest& t) {
         t.WriteManifest();
         fs::remove(t.serverRoot_ + "/def/pkg110.upd");
       },
       true,
       7,
       "105",
       {"manifest/manifest.xml", "def/pkg100.upd", "def/pkg100.upd.sig"},
       "could not be fetched"},
      {"a manifest that does not parse",
       110,
       [](EnterpriseUpdateTest& t) { std::ofstream(t.serverRoot_ + "/manifest/manifest.xml") << "<Tovik><Pack"; },
       true,
       7,
       "110",
       {"manifest/manifest.xml"},
       "manifest/manifest.xml: not a manifest"},
      {"no manifest",
       110,
       [](EnterpriseUpdateTest&) {},
       true,
       7,
       "110",
       {"manifest/manifest.xml"},
       "FtpGetFile failed for manifest"},
      {"a name of ..",
       100,
       [](EnterpriseUpdateTest& t) {
         t.WriteManifest(t.Package(100, "http://updates.example/pkg100.upd", false) +
                         t.Package(110, "http://updates.example/..", true));
       },
       true,
       7,
       "100",
       {"manifest/manifest.xml"},
       "outside the Downloads folder"},
      {"a name with a backslash",
       100,
       [](EnterpriseUpdateTest& t) {
         t.WriteManifest(t.Package(100, "http://updates.example/pkg100.upd", false) +
                         t.Package(110, "http://updates.example/..\\..\\evil.upd", true));
       },
       true,
       7,
       "100",
       {"manifest/manifest.xml"},
       "outside the Downloads folder"},
      {"no Downloads folder",
       110,
       [](EnterpriseUpdateTest& t) {
         t.WriteManifest();
         fs::remove(t.Host("C:\\Program\\Downloads"));
       },
       true,
       7,
       "110",
       {"manifest/manifest.xml"},
       "Downloads cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    gStopAtSize = -1;
    gStopWhenNothingCame = false;
    fs::remove(serverRoot_ + "/manifest/manifest.xml");
    Offer("pkg100.upd", lurca::WriteFullUpdate(lurca::testkit::SampleDefinitions(100)));
    Offer("pkg110.upd", Incremental(100, 110));
    fs::create_directories(HostPath("C:\\Program\\Downloads"));
    std::filesystem::remove(HostPath("C:\\Program\\manifest.xml"));
    c.arrange(*this);
    Install(c.installed);
    const std::set<std::string> before = DriveEntries();
    platform::StartDebugOutputCapture();
    platform::SetLastFailureText("");
    std::vector<std::string> fetched;
    int result = -1;
    if (c.serve) {
      FtpPeer peer(serverRoot_);
      result = Update(c.installed, peer.Port());
      fetched = Retrieved(peer.Commands());
    } else {
      result = Update(c.installed, ClosedPort());
    }
    const std::vector<std::string> lines = platform::StopDebugOutputCapture();
    EXPECT_EQ(result, 0);
    ASSERT_FALSE(gCalls.empty());
    EXPECT_EQ(gCalls.back().status, c.status);
    EXPECT_EQ(std::count_if(gCalls.begin(), gCalls.end(), [](const Call& call) { return call.status >= 2; }), 1);
    EXPECT_EQ(Version(), c.after);
    EXPECT_EQ(fetched, c.fetched);
    if (c.debugLine != nullptr) {
      EXPECT_THAT(lines, testing::Contains(HasSubstr(c.debugLine)));
    }
    // A failure leaves its reason for the caller's line.
    if (c.status == 7) {
      EXPECT_NE(platform::GetLastFailureText(), "");
    }
    std::set<std::string> after = DriveEntries();
    after.erase("Program/manifest.xml");
    EXPECT_EQ(after, before);
    QdfwCloseDuviroDigine();
  }
}

// A server that sends slowly, a little at a time or without end, is given up on within the
// deadlines; the run fails as any failed fetch does, and the next run goes through.
TEST_F(EnterpriseUpdateTest, SlowServersAreGivenUpOnWithinTheDeadlines) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  hweu::TransferLimits rate;  // the minimum rate over one second; the deadlines far off
  rate.rateWindow = seconds(1);
  hweu::TransferLimits transfer;  // a deadline for the manifest; the rate window far off
  transfer.manifest = milliseconds(1500);
  hweu::TransferLimits run;  // a deadline for the whole run
  run.run = milliseconds(1500);
  const struct {
    const char* name;
    const char* path;
    const char* mode;
    hweu::TransferLimits limits;
  } cases[] = {
      {"a manifest dripped a byte at a time", "manifest/manifest.xml", "drip:0.5", rate},
      {"a package stalled halfway", "def/pkg120.upd", "stall:40", rate},
      {"a manifest without end, above the minimum rate", "manifest/manifest.xml", "steady:8192", transfer},
      {"the same past the run's deadline", "manifest/manifest.xml", "steady:8192", run},
  };
  WriteManifest();
  Install(110);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    platform::StartDebugOutputCapture();
    const auto start = std::chrono::steady_clock::now();
    int result = -1;
    {
      SlowFtpPeer peer(serverRoot_, c.path, c.mode);
      result = hweu::EnterpriseUpdate(110, {.host = u"127.0.0.1", .port = peer.Port(), .user = u"", .password = u""},
                                      &Record, c.limits);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    const std::vector<std::string> lines = platform::StopDebugOutputCapture();
    EXPECT_EQ(result, 0);
    ASSERT_FALSE(gCalls.empty());
    EXPECT_EQ(gCalls.back().status, 7);
    EXPECT_THAT(lines, testing::Contains(HasSubstr("The server sent too slowly")));
    // The deadlines are a second or two; the margin is for a loaded machine, not a hang.
    EXPECT_LT(took, seconds(20));
    EXPECT_EQ(Version(), "110");
    EXPECT_TRUE(fs::is_empty(HostPath("C:\\Program\\Downloads")));
  }
  gCalls.clear();
  FtpPeer peer(serverRoot_);
  EXPECT_EQ(Update(110, peer.Port()), 1);
  EXPECT_EQ(Version(), "120");
}

// A stop asked while the server sends nothing is heard within about a second: the run
// does not wait for the server's deadlines (a minute without a byte), and ends stopped.
TEST_F(EnterpriseUpdateTest, AStopIsHeardWhileTheServerSendsNothing) {
  const struct {
    const char* name;
    const char* path;
    const char* mode;
  } cases[] = {
      {"a manifest stalled halfway", "manifest/manifest.xml", "stall:10"},
      {"a package stalled halfway", "def/pkg120.upd", "stall:40"},
  };
  WriteManifest();
  Install(110);
  gStopWhenNothingCame = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    const auto start = std::chrono::steady_clock::now();
    int result = -1;
    {
      SlowFtpPeer peer(serverRoot_, c.path, c.mode);
      result = hweu::EnterpriseUpdate(110, {.host = u"127.0.0.1", .port = peer.Port(), .user = u"", .password = u""},
                                      &Record, hweu::TransferLimits{});
    }
    EXPECT_EQ(result, 0);
    ASSERT_FALSE(gCalls.empty());
    EXPECT_EQ(gCalls.back().status, static_cast<int>(kEnterpriseStopped));
    // The margin is for a loaded machine, not a hang: the server's own deadline is a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(Version(), "110");
  }
}

TEST(PackageFileNameTest, KeepsTheLastSegmentAndRefusesNamesThatLeaveTheFolder) {
  EXPECT_EQ(hweu::PackageFileName("http://a/b/c/pkg.upd"), "pkg.upd");
  EXPECT_EQ(hweu::PackageFileName("pkg.upd"), "pkg.upd");
  EXPECT_EQ(hweu::PackageFileName("http://a/b/"), "");
  for (const char* bad : {"", ".", "..", "a\\b", "C:x", "a\nb", "a\x7f"})
    EXPECT_FALSE(hweu::IsSafeFileName(bad)) << bad;
  for (const char* good : {"pkg.upd", "...", "a b.upd", "..upd"}) EXPECT_TRUE(hweu::IsSafeFileName(good)) << good;
}

}  // namespace
