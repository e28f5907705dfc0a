// The cookie pass on a fixture machine with the real core and the sample definitions,
// which name the site "tracker.example" as a low-risk cookie threat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/scanners/CookieScanner.h"
#include "engine/scanners/tests/ScannerFixture.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/ProgressCallbacks.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/ScanningUtilsFactory.h"
#include "engine/threat/StatsSummary.h"
#include "include/TraceKinds.h"
#include "engine/threat/tests/ScanningTestDoubles.h"

namespace {

constexpr const char* kOwnerCookies = "C:\\Users\\Owner\\AppData\\Roaming\\Microsoft\\Windows\\Cookies";
constexpr const char* kBobCookies = "C:\\Users\\Bob\\AppData\\Roaming\\Microsoft\\Windows\\Cookies";

std::vector<int>& Stages() {
  static std::vector<int> stages;
  return stages;
}
BOOL RecordStage(void*, int stage) {
  Stages().push_back(stage);
  return TRUE;
}

class CookieScannerTest : public ScannerFixture<CookieScanner> {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    WriteProfile(Profile());
    MakeProfileFolders();
    ASSERT_TRUE(OpenCore());
    ASSERT_NO_FATAL_FAILURE(ReadyScanner(QDFW_SCAN_COOKIES));
    ScannerOptions::SetLowRiskThreatDetection(true);
    Stages().clear();
    SetScanStageEntry(&RecordStage);
  }
  void TearDown() override {
    SetScanStageEntry(nullptr);
    ScannerOptions::SetLowRiskThreatDetection(false);
    ScannerFixture::TearDown();
  }
  virtual std::string Profile() const {
    return "[system]\nos = 7\nuser = Owner\n[user Owner]\nprofile = C:\\Users\\Owner\n"
           "[user Bob]\nprofile = C:\\Users\\Bob\n";
  }
  void Cookie(const std::string& folder, const std::string& name) { WriteHostFile(folder + "\\" + name, "cookie"); }
  std::uint32_t Scanned() const {
    return stats_.GetTracesScanned(static_cast<std::size_t>(trace_kinds::kCookie.counterIndex));
  }
};

TEST_F(CookieScannerTest, CurrentUserFolderGivesOneTraceForTheTrackingSite) {
  options_.SetOption(QDFW_SCAN_ALL_USERS, false);
  Cookie(kOwnerCookies, "owner@tracker.example[1].txt");
  Cookie(kOwnerCookies, "owner@harmless.example[1].txt");
  Cookie(kOwnerCookies, "index.dat");                 // no site in its name: not a cookie
  Cookie(kBobCookies, "bob@tracker.example[1].txt");  // another user's: not without all users

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  ASSERT_EQ(sink_.stored.size(), 1u) << ::testing::PrintToString(sink_.Keys());
  EXPECT_EQ(sink_.stored[0].threatId, lurca::testkit::kRangeThreat);
  EXPECT_EQ(sink_.stored[0].kind, 1u);
  EXPECT_EQ(sink_.stored[0].optionalScan, 1);
  EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[0].key, std::string(kOwnerCookies) + "\\owner@tracker.example[1].txt"))
      << sink_.stored[0].key;
  EXPECT_EQ(Scanned(), 2u);
  EXPECT_EQ(Stages(), std::vector<int>{QDFW_STAGE_COOKIES});
  EXPECT_FALSE(scanner_.IsScanning());
}

TEST_F(CookieScannerTest, AllUsersCoversEveryProfileAndItsLowFolder) {
  options_.SetOption(QDFW_SCAN_ALL_USERS, true);
  Cookie(kOwnerCookies, "owner@tracker.example[1].txt");
  Cookie(std::string(kBobCookies) + "\\Low", "bob@tracker.example[2].txt");
  Cookie(kBobCookies, "bob@harmless.example[1].txt");

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  std::vector<std::string> keys;
  for (const StoredTrace& t : sink_.stored) keys.push_back(platform::ToLowerAscii(t.key));
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      platform::ToLowerAscii(std::string(kBobCookies) + "\\low\\bob@tracker.example[2].txt"),
                      platform::ToLowerAscii(std::string(kOwnerCookies) + "\\owner@tracker.example[1].txt")}));
  EXPECT_EQ(Scanned(), 3u);
}

TEST_F(CookieScannerTest, LowRiskSitesAreLeftOutWithoutLowRiskDetection) {
  ScannerOptions::SetLowRiskThreatDetection(false);
  Cookie(kOwnerCookies, "owner@tracker.example[1].txt");

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_TRUE(sink_.stored.empty());
  EXPECT_EQ(Scanned(), 1u);
}

TEST_F(CookieScannerTest, WithoutTheCookieOptionThePassDoesNothing) {
  options_.SetOption(QDFW_SCAN_COOKIES, false);
  Cookie(kOwnerCookies, "owner@tracker.example[1].txt");

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_TRUE(sink_.stored.empty());
  EXPECT_TRUE(Stages().empty());
  EXPECT_EQ(Scanned(), 0u);
}

// The site comes from the file's name, not from a folder that happens to hold "@" and "[".
TEST_F(CookieScannerTest, SiteMarksInAFolderNameDoNotMakeAFileACookie) {
  const std::string odd = std::string(kOwnerCookies) + "\\x@tracker.example[1";
  Cookie(odd, "index.dat");
  ASSERT_EQ(scanner_.ScanCookies(odd.c_str(), "*.*"), kScanSuccess);
  EXPECT_TRUE(sink_.stored.empty());
  EXPECT_EQ(Scanned(), 0u);
}

TEST_F(CookieScannerTest, MissingCookieFolderIsNoFailureAndUnboundScannerFails) {
  EXPECT_EQ(scanner_.ScanCookies("C:\\nowhere\\cookies", "*.*"), kScanSuccess);
  EXPECT_EQ(scanner_.ScanCookies(nullptr, "*.*"), kScanSuccess);
  CookieScanner unbound;
  EXPECT_EQ(unbound.Scan(), kScanFailed);
}

}  // namespace

namespace {

int gDetails = 0;
BOOL StopAtFirstDetail(void*, std::int32_t, std::int32_t, const char*, const char*, const char*, std::int32_t,
                       std::int32_t, std::int32_t) {
  ++gDetails;
  return FALSE;
}

TEST_F(CookieScannerTest, HostStoppingAtACookieAbortsThePass) {
  options_.SetOption(QDFW_SCAN_ALL_USERS, false);
  Cookie(kOwnerCookies, "owner@tracker.example[1].txt");
  Cookie(kOwnerCookies, "owner@harmless.example[1].txt");
  gDetails = 0;
  SetScanDetailEntry(&StopAtFirstDetail);

  EXPECT_EQ(scanner_.Scan(), kScanAborted);
  SetScanDetailEntry(nullptr);

  EXPECT_EQ(gDetails, 1);
  EXPECT_TRUE(sink_.stored.empty());
  EXPECT_FALSE(scanner_.IsScanning());
}

// Before Vista every profile keeps its cookies in its own Cookies folder under the root
// of the profiles.
class CookieScannerXPTest : public CookieScannerTest {
 protected:
  std::string Profile() const override {
    return "[system]\nos = XP\nuser = Owner\n[user Owner]\nprofile = C:\\Documents and Settings\\Owner\n"
           "[user Bob]\nprofile = C:\\Documents and Settings\\Bob\n";
  }
};

TEST_F(CookieScannerXPTest, AllUsersCoversTheCookiesFolderOfEveryProfile) {
  Cookie("C:\\Documents and Settings\\Owner\\Cookies", "owner@tracker.example[1].txt");
  Cookie("C:\\Documents and Settings\\Bob\\Cookies", "bob@tracker.example[1].txt");

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_EQ(sink_.stored.size(), 2u) << ::testing::PrintToString(sink_.Keys());
  EXPECT_EQ(Scanned(), 2u);
}

// A version newer than the family names known keeps the Vista layout of the profiles.
class CookieScannerNewerTest : public CookieScannerTest {
 protected:
  std::string Profile() const override { return CookieScannerTest::Profile() + "[system]\nversion = 10.0\n"; }
};

TEST_F(CookieScannerNewerTest, AllUsersUsesTheVistaLayout) {
  ASSERT_EQ(GetOSInfo(nullptr), "X");
  Cookie(std::string(kBobCookies) + "\\Low", "bob@tracker.example[2].txt");

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_EQ(sink_.stored.size(), 1u);
  EXPECT_EQ(Scanned(), 1u);
}

// A machine that names no cookie folder (its browsers keep their own, unknown to the
// engine): the pass is empty, not a failed scan that would cancel the whole run.
class CookieScannerNoFolderTest : public CookieScannerTest {
 protected:
  std::string Profile() const override { return "[system]\nos = 7\n[folders]\nCSIDL_COOKIES =\n"; }
};

TEST_F(CookieScannerNoFolderTest, NoCookieFolderIsAnEmptyPass) {
  options_.SetOption(QDFW_SCAN_ALL_USERS, false);
  EXPECT_EQ(scanner_.Scan(), kScanSuccess);
  EXPECT_EQ(Scanned(), 0u);
  EXPECT_FALSE(scanner_.IsScanning());
}

}  // namespace
