#include <gtest/gtest.h>

#include <string>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "engine/threat/ScannerOptions.h"
#include "platform/errors.h"

namespace {

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}
BOOL Collect(const WCHAR*, int, const WCHAR* text) {
  std::u16string wide(text);
  Lines().emplace_back(wide.begin(), wide.end());
  return TRUE;
}
bool Logged(const std::string& text) {
  for (const std::string& line : Lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class ScannerOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Lines().clear();
    ResetEngineLog();
    CommonTrace::GetInstance().SetLoggerCallback(&Collect, "QDTE");
  }
  void TearDown() override {
    ScannerOptions::ClearIgnoredThreats();
    ScannerOptions::SetLowRiskThreatDetection(true);
    ResetEngineLog();
  }
  ScannerOptions options;
};

TEST_F(ScannerOptionsTest, EveryValidOptionStartsAtItsResetValueAndRoundTrips) {
  for (const ScanOptionInfo& info : ScanOptionTable()) {
    SCOPED_TRACE(info.index);
    const auto option = static_cast<QdfwScanOption>(info.index);
    bool value = !info.resetValue;
    ASSERT_TRUE(options.GetOption(option, &value));
    EXPECT_EQ(value, info.resetValue);
    for (const bool wanted : {!info.resetValue, info.resetValue}) {
      ASSERT_TRUE(options.SetOption(option, wanted));
      ASSERT_TRUE(options.GetOption(option, &value));
      EXPECT_EQ(value, wanted);
    }
  }
  EXPECT_EQ(ScanOptionTable().size(), 32u);
}

TEST_F(ScannerOptionsTest, OptionsLandInTheirOwnSlotOnly) {
  // Turning each option over must change no other option.
  for (const ScanOptionInfo& info : ScanOptionTable()) {
    ScannerOptions fresh;
    ASSERT_TRUE(fresh.SetOption(static_cast<QdfwScanOption>(info.index), !info.resetValue));
    for (const ScanOptionInfo& other : ScanOptionTable()) {
      if (other.index == info.index) continue;
      bool value = false;
      ASSERT_TRUE(fresh.GetOption(static_cast<QdfwScanOption>(other.index), &value));
      EXPECT_EQ(value, other.resetValue) << "setting " << info.index << " changed " << other.index;
    }
  }
}

TEST_F(ScannerOptionsTest, InvalidIndexesFailWith16002AndLeaveTheValue) {
  for (const int index : {5, 8, 9, 14, 17, 37, 1000, -1}) {
    SCOPED_TRACE(index);
    Lines().clear();
    platform::SetLastError(0);
    bool value = true;
    EXPECT_FALSE(options.GetOption(static_cast<QdfwScanOption>(index), &value));
    EXPECT_TRUE(value);
    EXPECT_EQ(platform::GetLastError(), 16002u);
    EXPECT_TRUE(Logged("ScannerOptions::GetOption: Invalid scan option enumeration <"));
    platform::SetLastError(0);
    EXPECT_FALSE(options.SetOption(static_cast<QdfwScanOption>(index), false));
    EXPECT_EQ(platform::GetLastError(), 16002u);
    EXPECT_TRUE(Logged("ScannerOptions::SetOption: Invalid scan option enumeration <"));
  }
}

TEST_F(ScannerOptionsTest, BaseFlagsAreOptionsSevenAndTwenty) {
  ASSERT_TRUE(options.SetOption(QDFW_SCAN_ALL_USERS, false));
  EXPECT_FALSE(options.GetAllUsers());
  options.SetAllUsers(true);
  bool value = false;
  ASSERT_TRUE(options.GetOption(QDFW_SCAN_ALL_USERS, &value));
  EXPECT_TRUE(value);
}

TEST_F(ScannerOptionsTest, ResetRestoresOptionsButKeepsPathsAndLimits) {
  ASSERT_TRUE(options.AddPathToScan("c:\\temp"));
  options.SetScanDescription("weekly");
  options.maxCheckFileLen = 10;
  ASSERT_TRUE(options.SetOption(QDFW_SCAN_ROOTKITS, true));
  for (int index = 22; index <= 32; ++index) ASSERT_TRUE(options.SetOption(static_cast<QdfwScanOption>(index), false));
  options.Reset();
  bool value = true;
  ASSERT_TRUE(options.GetOption(QDFW_SCAN_ROOTKITS, &value));
  EXPECT_FALSE(value);
  for (int index = 22; index <= 32; ++index) {
    ASSERT_TRUE(options.GetOption(static_cast<QdfwScanOption>(index), &value));
    EXPECT_TRUE(value) << index;
  }
  for (bool flag : options.rootkitScanFlags.flags) EXPECT_TRUE(flag);
  EXPECT_EQ(options.IncludedPaths(), std::vector<std::string>{"C:\\TEMP"});
  EXPECT_EQ(options.GetScanDescription(), "weekly");
  EXPECT_EQ(options.maxCheckFileLen, 10);
}

TEST_F(ScannerOptionsTest, PathsAreNormalisedAsStored) {
  struct Case {
    const char* input;
    const char* stored;
  };
  const Case cases[] = {
      {"c:\\temp", "C:\\TEMP"},       {"c:\\temp\\", "C:\\TEMP"},
      {"c:\\temp\\\\", "C:\\TEMP\\"}, {" c:\\temp\\ ", "C:\\TEMP\\"},  // the backslash test comes before the trim
      {"\tc:\\tmp\r\n", "C:\\TMP"},   {"c:\\caf\xC3\xA9", "C:\\CAF\xC3\xA9"},  // only ASCII letters fold
  };
  for (const Case& c : cases) {
    ScannerOptions fresh;
    ASSERT_TRUE(fresh.AddPathToScan(c.input)) << c.input;
    ASSERT_TRUE(fresh.AddExcludedPath(c.input)) << c.input;
    EXPECT_EQ(fresh.IncludedPaths().back(), c.stored) << c.input;
    EXPECT_EQ(fresh.ExcludedPaths().back(), c.stored) << c.input;
  }
  ASSERT_TRUE(options.AddPathToScan("c:\\a"));
  ASSERT_TRUE(options.AddPathToScan("C:\\A"));
  EXPECT_EQ(options.IncludedPaths().size(), 2u);  // a path listed again is kept twice
  options.ClearPathsToScan();
  EXPECT_TRUE(options.IncludedPaths().empty());
}

TEST_F(ScannerOptionsTest, EmptyPathFailsWithoutLastError) {
  platform::SetLastError(77);
  EXPECT_FALSE(options.AddPathToScan(nullptr));
  EXPECT_FALSE(options.AddPathToScan(""));
  EXPECT_EQ(platform::GetLastError(), 77u);
  EXPECT_TRUE(options.IncludedPaths().empty());
}

TEST_F(ScannerOptionsTest, PathOverTheLimitIsRefusedNotCut) {
  // A cut path would name another folder: C:\<259 x 'A'> would become its parent's sibling.
  const std::string fits = "C:\\" + std::string(257, 'A');  // 260 units
  const std::string tooLong = fits + "B";                   // 261 units
  ASSERT_TRUE(options.AddPathToScan(fits.c_str()));
  platform::SetLastError(0);
  EXPECT_FALSE(options.AddPathToScan(tooLong.c_str()));
  EXPECT_EQ(platform::GetLastError(), 16007u);
  EXPECT_FALSE(options.AddExcludedPath(tooLong.c_str()));
  EXPECT_EQ(options.IncludedPaths(), std::vector<std::string>{fits});
  EXPECT_TRUE(options.ExcludedPaths().empty());
  // Counted in UTF-16 units: 130 two-byte letters are 130 units, not 260 bytes.
  std::string accented = "C:\\";
  for (int i = 0; i < 257; ++i) accented += "\xC3\xA9";
  EXPECT_TRUE(options.AddPathToScan(accented.c_str()));
}

TEST_F(ScannerOptionsTest, IgnoredThreatsAreProcessWideAndHeldOnce) {
  platform::SetLastError(0);
  EXPECT_FALSE(ScannerOptions::AddIgnoredThreat(0));
  EXPECT_EQ(platform::GetLastError(), 16007u);
  EXPECT_TRUE(Logged("ScannerOptions::AddIgnoredThreat: Invalid value<0> of threatId"));
  EXPECT_TRUE(ScannerOptions::AddIgnoredThreat(42));
  EXPECT_TRUE(ScannerOptions::AddIgnoredThreat(42));
  EXPECT_TRUE(ScannerOptions::AddIgnoredThreat(-7));
  EXPECT_EQ(ScannerOptions::CopyIgnoredThreats(), (std::vector<std::int32_t>{-7, 42}));
  EXPECT_TRUE(ScannerOptions::IsThreatIgnored(42));
  EXPECT_TRUE(ScannerOptions::ClearIgnoredThreats());
  EXPECT_FALSE(ScannerOptions::IsThreatIgnored(42));
}

TEST_F(ScannerOptionsTest, LowRiskDetectionStartsOn) {
  EXPECT_TRUE(ScannerOptions::GetLowRiskThreatDetection());
  ScannerOptions::SetLowRiskThreatDetection(false);
  EXPECT_FALSE(ScannerOptions::GetLowRiskThreatDetection());
}

}  // namespace
