// Update runs on both roads with the real host: the enterprise client against a pyftpdlib
// server, the global server's library against an HTTP server; the engine and the stand-in
// core in process, so the records carry the version really applied.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "LurcaTestKit.h"
#include "clients/update/EnterpriseUpdate.h"
#include "clients/update/tests/FtpPeer.h"
#include "engine/common/tests/EngineLogReset.h"
#include "include/Qdte.h"
#include "engine/common/CommonTrace.h"
#include "outside/tovik/src/TovikUpdate.h"
#include "outside/tovik/tests/UpdateProgramMachine.h"
#include "services/update/QdteUpdateHost.h"
#include "services/update/UpdateScheduler.h"
#include "services/update/tests/UpdateTestKit.h"
#include "xml/HwUpdateRecord.h"
#include "xml/tests/HwXmlFixture.h"
#include "platform/testkit/WaitUntil.h"

namespace updsvc {
namespace {

namespace fs = std::filesystem;
using updsvc::testing::RecordingUpdateEvents;

// The download libraries with a minimum rate measured over one second instead of a minute.
int QuickEnterpriseUpdate(long currentVersion, const char16_t* server, int port, const char16_t* user,
                          const char16_t* password, EnterpriseUpdateProgressCallback callback) {
  // Only the rate window differs from the library's default limits, so the slow-server test need
  // not wait a minute for its failure.
  hweu::TransferLimits limits;
  limits.rateWindow = std::chrono::seconds(1);
  return hweu::EnterpriseUpdate(currentVersion, {.host = server, .port = port, .user = user, .password = password},
                                callback, limits);
}
// Takes the long parameter list the host's table of download functions expects. The unnamed
// parameters are dropped, so a run through this function gets no proxy or product settings.
int QuickGlobalUpdate(const char16_t* url, int, const char16_t*, int, int, int, const char16_t*,
                      const char16_t* component, const char16_t* language, int, const char16_t* downloadFolder,
                      const char16_t*, int* output, int, TovikProgressCallback callback, void* context) {
  tovik::TransferLimits limits;
  limits.rateWindow = std::chrono::seconds(1);
  return tovik::Update(nullptr,
                       {.url = url, .component = component, .language = language, .downloadFolder = downloadFolder},
                       {.callback = callback, .context = context}, output, limits);
}

// Runs the real host and scheduler against servers the tests start themselves. The installed
// definitions begin at version 110, which is why a failed first run records 110 and why packages
// are numbered 120 or 130 to count as newer.
class UpdateRoadTest : public UpdateProgramMachine<HwXmlFixture> {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ResetEngineLog();
    InstallDefaults();
    // A fatal assertion inside a helper only leaves that helper; this macro also ends SetUp, so no
    // test runs without an open engine.
    ASSERT_NO_FATAL_FAILURE(OpenProgramEngine());
    serverRoot_ = root_ + "/served";
  }
  void TearDown() override {
    // Shutdown waits for the threads of the runs, so it must come before the engine they apply to
    // is closed.
    scheduler_.Shutdown();
    QdfwCloseDuviroDigine();
    ResetEngineLog();
    HwXmlFixture::TearDown();
  }
  // A file on the server with its signature beside it.
  void Serve(const std::string& path, const std::string& bytes) {
    // The signature lies beside the file under the same name with .sig added. Tests that need a
    // bad or absent signature replace or remove it afterwards.
    lurca::testkit::WriteSignedFile(serverRoot_ + "/" + path, bytes);
  }
  std::string LocalServer(int port) {
    return "<Server name=\"127.0.0.1\" port=\"" + std::to_string(port) + "\" active=\"true\"/>";
  }
  // proxy: the proxy-profile element's attributes; with it the global server goes through it.
  void WriteSettings(int profile, const std::string& global, const std::string& servers,
                     const std::string& proxy = "") {
    // The proxy attribute is 3 when proxy details are given and 2 otherwise, because
    // ReadUpdateSettings looks at the details only for 3. Automatic updates are off: each run here
    // comes from a call of Start.
    WriteProgramFile("HwUpdateConfig.xml",
                     "<UpdateConfig AutomaticUpdate=\"false\" TimeInterval=\"4\" UpdateProfile=\"" +
                         std::to_string(profile) + "\"><globalserver profileId=\"1\" baseUrl=\"" + global +
                         "\" productId=\"1\" vendor=\"Harrowind\" proxy=\"" + (proxy.empty() ? "2" : "3") +
                         "\"/><proxy><proxy-profile " +
                         (proxy.empty() ? "server=\"\" port=\"8080\" username=\"\" password=\"\"" : proxy) +
                         "/></proxy><localserver>" + servers + "</localserver></UpdateConfig>");
  }
  // Records are named by their time, year first, as in 20240603163500.xml, so the greatest name is
  // the newest record. Call it only after a run has logged its record; with an empty folder there
  // is no name to open.
  std::pair<std::string, std::string> LastRecord() {
    std::string last;
    for (const auto& entry : fs::directory_iterator(HostPath("C:\\Program\\Update")))
      last = std::max(last, entry.path().filename().string());
    CHwUpdateLogFactory factory;
    // This factory answers 1 for success, unlike the settings factory, which answers 0.
    EXPECT_EQ(factory.Initialize("C:\\Program\\Update\\" + last), 1);
    const auto record = factory.GetUpdateLog();
    return {record->Status(), record->LatestDownloadedVersion()};
  }

  std::string serverRoot_;
  // Raised on a run's thread, so the tests read it only after that run's UpdateLogGenerated event.
  int cacheClears_ = 0;
  QdteUpdateHost host_{[this] { ++cacheClears_; }, nullptr};
  RecordingUpdateEvents events_;
  // Declared after the host and the events because it keeps references to both: members are
  // destroyed in reverse order, so the scheduler goes first.
  CHwUpdateScheduler scheduler_{host_, events_};
};

TEST_F(UpdateRoadTest, ALocalServerRunAppliesThePackageAndRecordsTheNewVersion) {
  // An incremental package applies on top of the version it names, here the installed 110. Its
  // text is 20 + 23 + 12 + 20 = 75 bytes, the FileSize the manifest below gives; change one and
  // the other must follow.
  Serve("def/pkg120.upd", "lurca-definitions 1\nupdate incremental 110\nversion 120\nreleased 2024-06-01\n");
  Serve("manifest/manifest.xml",
        "<Tovik><Package PackageVersion=\"120\" URL=\"ftp://x/pkg120.upd\" IsIncrementalPackage=\"1\" "
        "FileSize=\"75\"/><Package PackageVersion=\"110\" URL=\"ftp://x/pkg110.upd\" IsIncrementalPackage=\"0\" "
        "FileSize=\"1\"/></Tovik>");
  // The peer must exist before the settings are written, since they carry its port. The manifest's
  // addresses name a host x, yet the package is fetched from this peer's def folder.
  FtpPeer peer(serverRoot_);
  WriteSettings(1, "http://unused.example", LocalServer(peer.Port()));
  scheduler_.Start();
  ASSERT_TRUE(events_.WaitFor("UpdateLogGenerated"));
  EXPECT_EQ(LastRecord(), std::make_pair(std::string("Success"), std::string("120")));
  // The fields are version, status, total and bytes so far. On this road the version stays empty;
  // the global road fills it in.
  EXPECT_EQ(events_.Count("ThreatDefDownload |3|"), 1);
  EXPECT_EQ(cacheClears_, 1);
  std::string version;
  std::string date;
  scheduler_.GetUpdateVersion(version, date);
  EXPECT_EQ(version, "120");
}

TEST_F(UpdateRoadTest, TheGlobalServerRunAppliesThroughTheDownloadLibrary) {
  const std::string update = lurca::WriteFullUpdate(lurca::testkit::SampleDefinitions(130));
  // The list holds the newest version and the file name of its package, parted by a space.
  Serve("ThreatDef/EN/latest.txt", "130 defs130.upd\n");
  Serve("ThreatDef/EN/defs130.upd", update);
  LoopbackPeer peer(HTTP_PEER_SCRIPT, {serverRoot_});  // python's HTTP server
  WriteSettings(2, "http://127.0.0.1:" + std::to_string(peer.Port()) + "/", "");
  scheduler_.Start();
  ASSERT_TRUE(events_.WaitFor("UpdateLogGenerated"));
  EXPECT_EQ(LastRecord(), std::make_pair(std::string("Success"), std::string("130")));
  // One status 0 event comes for each block of up to 4096 bytes, so the count is the size divided
  // by 4096, rounded up: 4096 bytes give 1 + 4095 / 4096 = 1, and 4097 bytes give 1 + 4096 / 4096
  // = 2.
  EXPECT_EQ(events_.Count("ThreatDefDownload 130|0|" + std::to_string(update.size()) + "|"),
            static_cast<int>(1 + (update.size() - 1) / 4096));
  EXPECT_EQ(events_.Count("ThreatDefDownload 130|3|"), 1);
  // The downloaded package must be gone from the folder once it has been applied.
  EXPECT_TRUE(fs::is_empty(HostPath("C:\\Program\\Downloads")));
  EXPECT_EQ(cacheClears_, 1);

  // Nothing newer: the library's status 4, and a record of no update.
  ASSERT_TRUE(hwtest::WaitUntil([&] { return !scheduler_.Busy(); })) << "the first run to end";
  scheduler_.Start();
  // The number is the total since the test began, so 2 waits for the second run's record and not
  // the first one's again.
  ASSERT_TRUE(events_.WaitFor("UpdateLogGenerated", 2));
  EXPECT_EQ(events_.Count("ThreatDefDownload 130|4|"), 1);
  EXPECT_EQ(LastRecord(), std::make_pair(std::string("No update"), std::string("130")));
}

// A failed run says why, just before its status 7: the file it was about and what went
// wrong, as the download library or the engine found it.
TEST_F(UpdateRoadTest, EachFailedRunNamesItsReason) {
  const std::string update = lurca::WriteFullUpdate(lurca::testkit::SampleDefinitions(130));
  Serve("refused/ThreatDef/EN/latest.txt", "130 defs130.upd\n");
  Serve("refused/ThreatDef/EN/defs130.upd", update);
  // Another file's signature: the package comes whole, and the engine refuses it.
  fs::copy_file(serverRoot_ + "/refused/ThreatDef/EN/latest.txt.sig",
                serverRoot_ + "/refused/ThreatDef/EN/defs130.upd.sig", fs::copy_options::overwrite_existing);
  // The list names a package that is not on the server, so the list arrives and the package
  // request gets the 404.
  Serve("missing/ThreatDef/EN/latest.txt", "130 defs130.upd\n");
  Serve("unsigned/ThreatDef/EN/latest.txt", "130 defs130.upd\n");
  Serve("unsigned/ThreatDef/EN/defs130.upd", update);
  // The package itself can be fetched; the run must still fail, because its signature cannot.
  fs::remove(serverRoot_ + "/unsigned/ThreatDef/EN/defs130.upd.sig");
  Serve("older/ThreatDef/EN/latest.txt", "130 defs130.upd\n");
  // The list promises 130 but the file holds 100. The download goes ahead on the list's word, and
  // the engine refuses the content because 100 is below the installed 110.
  Serve("older/ThreatDef/EN/defs130.upd", lurca::WriteFullUpdate(lurca::testkit::SampleDefinitions(100)));
  Serve("bad/ThreatDef/EN/latest.txt", "one two\n");
  LoopbackPeer peer(HTTP_PEER_SCRIPT, {serverRoot_});
  const std::string served = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/";
  const std::string closed = std::to_string(ClosedPort());
  struct Case {
    int profile;
    std::string global;
    std::string servers;
    std::string reason;  // a regular expression the reason matches
  };
  // The first three cases have no server to ask: a reserved example name, an empty address, and a
  // local list without an active entry. The third also shows that profile 1 does not fall back to
  // the global server, although a working address is set there.
  const Case cases[] = {
      {2, "https://update.harrowind.example/definitions", "", kNoServerReason},
      {2, "", "", kNoServerReason},
      {1, served, "<Server name=\"127.0.0.1\" port=\"21\" active=\"false\"/>", kNoServerReason},
      {2, "http://127.0.0.1:" + closed + "/", "", "latest\\.txt: no connection to the server: .*127\\.0\\.0\\.1.*"},
      {1, served, LocalServer(std::stoi(closed)),
       "manifest/manifest\\.xml: no connection to the server: .*127\\.0\\.0\\.1.*"},
      {1, served, LocalServer(0), "manifest/manifest\\.xml: not a server's name and port: .*"},
      {2, served + "missing/", "", "defs130\\.upd: refused by the server: .*404.*"},
      {2, served + "bad/", "", "latest\\.txt: not \"VERSION NAME\".*"},
      {2, served + "refused/", "", "the update .*defs130\\.upd is refused: .*"},
      {2, served + "unsigned/", "", "defs130\\.upd\\.sig: refused by the server: .*404.*"},
      {2, served + "older/", "", "the update .*defs130\\.upd is refused: .*below the installed version 110"},
  };
  int runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.global + " " + c.servers);
    // A run may send its log event while it still holds the run slot. Waiting for the slot keeps
    // each case a run of its own, with its own settings.
    ASSERT_TRUE(hwtest::WaitUntil([&] { return !scheduler_.Busy(); })) << "the run before to end";
    WriteSettings(c.profile, c.global, c.servers);
    scheduler_.Start();
    ASSERT_TRUE(events_.WaitFor("UpdateLogGenerated", ++runs));
    const std::vector<std::string> lines = events_.Lines();
    // The prefix "UpdateFailed " is 13 characters long, and what follows is the reason.
    // regex_match needs the whole reason to fit, hence the trailing wildcards in the cases.
    const auto failed = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with("UpdateFailed ") && std::regex_match(line.substr(13), std::regex(c.reason));
    });
    ASSERT_NE(failed, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_NE(failed + 1, lines.end());
    // The version may be empty, because a run can fail before it has learned which version the
    // server offers.
    EXPECT_THAT(*(failed + 1), ::testing::MatchesRegex("ThreatDefDownload [0-9]*\\|7\\|.*"));
    // Events pile up over the loop, so the total must equal the runs so far; a run with no reason,
    // or with two, would break the match.
    EXPECT_EQ(events_.Count("UpdateFailed"), runs) << "one reason a failed run";
    EXPECT_EQ(LastRecord().first, "Failed");
  }
}

TEST_F(UpdateRoadTest, TheGlobalServerRunGoesThroughTheProxyWithItsCredentials) {
  const std::string update = lurca::WriteFullUpdate(lurca::testkit::SampleDefinitions(130));
  Serve("ThreatDef/EN/latest.txt", "130 defs130.upd\n");
  Serve("ThreatDef/EN/defs130.upd", update);
  // The proxy serves only proxied requests that carry its credentials; the server's name
  // does not resolve, so only the proxy can answer.
  LoopbackPeer proxy(HTTP_PEER_SCRIPT, {serverRoot_, "updater:s3cret"});
  const std::string proxyAt =
      "server=\"127.0.0.1\" port=\"" + std::to_string(proxy.Port()) + "\" username=\"updater\" ";
  // The first run carries a wrong password, which shows that the proxy really checks it and that
  // the success below is owed to the credentials.
  WriteSettings(2, "http://updates.invalid/", "", proxyAt + "password=\"guess\"");
  scheduler_.Start();
  ASSERT_TRUE(events_.WaitFor("UpdateLogGenerated"));
  EXPECT_EQ(LastRecord(), std::make_pair(std::string("Failed"), std::string("110")));
  // The version is empty: the proxy refused the run before the list of versions could be read.
  EXPECT_EQ(events_.Count("ThreatDefDownload |7|"), 1);
  EXPECT_EQ(cacheClears_, 0);

  ASSERT_TRUE(hwtest::WaitUntil([&] { return !scheduler_.Busy(); })) << "the first run to end";
  // Only the password changes. The scheduler stays the same, so the second run succeeds only if
  // settings are read afresh for each run.
  WriteSettings(2, "http://updates.invalid/", "", proxyAt + "password=\"s3cret\"");
  scheduler_.Start();
  ASSERT_TRUE(events_.WaitFor("UpdateLogGenerated", 2));
  EXPECT_EQ(LastRecord(), std::make_pair(std::string("Success"), std::string("130")));
  EXPECT_EQ(events_.Count("ThreatDefDownload 130|3|"), 1);
  EXPECT_EQ(cacheClears_, 1);
}

// Runs never overlap, so a server that sends a little at a time must not hold back the
// next run: the run fails within its deadline, and the next one goes through.
TEST_F(UpdateRoadTest, ASlowServerFailsItsRunInTimeAndTheNextRunStarts) {
  Serve("def/pkg120.upd", "lurca-definitions 1\nupdate incremental 110\nversion 120\nreleased 2024-06-01\n");
  Serve("manifest/manifest.xml",
        "<Tovik><Package PackageVersion=\"120\" URL=\"ftp://x/pkg120.upd\" IsIncrementalPackage=\"1\" "
        "FileSize=\"75\"/><Package PackageVersion=\"110\" URL=\"ftp://x/pkg110.upd\" IsIncrementalPackage=\"0\" "
        "FileSize=\"1\"/></Tovik>");
  const std::string update = lurca::WriteFullUpdate(lurca::testkit::SampleDefinitions(130));
  Serve("ThreatDef/EN/latest.txt", "130 defs130.upd\n");
  Serve("ThreatDef/EN/defs130.upd", update);
  // The fixture's host uses the normal limits, so this test builds its own host around the two
  // quick functions, with its own events and scheduler.
  QdteUpdateHost host(nullptr, nullptr, {&QuickEnterpriseUpdate, &QuickGlobalUpdate, &ThreatUpdateViaProxy});
  RecordingUpdateEvents events;
  CHwUpdateScheduler scheduler(host, events);
  // The last argument is the number of log events expected since the scheduler was made, so the
  // calls below must count up 1, 2, 3, 4.
  const auto run = [&](int profile, const std::string& global, const std::string& servers, int runs) {
    EXPECT_TRUE(hwtest::WaitUntil([&] { return !scheduler.Busy(); })) << "the run before to end";
    WriteSettings(profile, global, servers);
    scheduler.Start();
    // At most 10 s: the deadline is a second.
    EXPECT_TRUE(events.WaitFor("UpdateLogGenerated", runs));
    return LastRecord();
  };
  {
    // The manifest itself comes too slowly, so no package is reached and the installed version
    // stays 110. The block ends this peer before the next one starts.
    SlowFtpPeer slow(serverRoot_, "manifest/manifest.xml", "drip:0.5");
    EXPECT_EQ(run(1, "http://unused.example", LocalServer(slow.Port()), 1),
              std::make_pair(std::string("Failed"), std::string("110")));
    EXPECT_EQ(events.Count("ThreatDefDownload |7|"), 1);
  }
  {
    FtpPeer peer(serverRoot_);
    EXPECT_EQ(run(1, "http://unused.example", LocalServer(peer.Port()), 2),
              std::make_pair(std::string("Success"), std::string("120")));
  }
  {
    // The version list arrives whole and only the package stalls, so the failure event below
    // already names 130. The record shows 120, which the run before installed.
    LoopbackPeer stalled(HTTP_PEER_SCRIPT, {serverRoot_, "--stall", "ThreatDef/EN/defs130.upd", "100"});
    EXPECT_EQ(run(2, "http://127.0.0.1:" + std::to_string(stalled.Port()) + "/", "", 3),
              std::make_pair(std::string("Failed"), std::string("120")));
    EXPECT_EQ(events.Count("ThreatDefDownload 130|7|"), 1);
  }
  LoopbackPeer peer(HTTP_PEER_SCRIPT, {serverRoot_});
  // The full 130 package needs no particular base, so it applies on top of 120.
  EXPECT_EQ(run(2, "http://127.0.0.1:" + std::to_string(peer.Port()) + "/", "", 4),
            std::make_pair(std::string("Success"), std::string("130")));
  // Covers the stalled download too: its partial file must not stay behind.
  EXPECT_TRUE(fs::is_empty(HostPath("C:\\Program\\Downloads")));
  // TearDown shuts down only the fixture's scheduler, so this one must finish its threads here,
  // before the engine is closed.
  scheduler.Shutdown();
}

}  // namespace
}  // namespace updsvc
