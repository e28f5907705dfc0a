// The protection statistics: each operation on the file as it is at the call.
#include "xml/HwApStatistics.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>

#include "platform/clock.h"
#include "xml/HwFactory.h"
#include "xml/tests/HwXmlFixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFile = "stat\\HwApStatistics.xml";

class HwApStatisticsTest : public HwXmlFixture {
 protected:
  void SetUp() override {
    HwXmlFixture::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    WriteProgramFile(kFile, Shipped(kFile));
  }
  // The file as the library writes it: its shipped document with some texts replaced.
  static std::string Expected(const std::vector<std::pair<std::string, std::string>>& replacements) {
    bool loaded = false;
    std::string text = hwxml::LoadText(Shipped(kFile), loaded)->Text();
    for (const auto& [from, to] : replacements) text.replace(text.find(from), from.size(), to);
    return text;
  }
};

TEST_F(HwApStatisticsTest, CountsRoundTripAndEverythingElseStays) {
  for (const auto& [blocked, quarantined] : {std::pair{5, 2}, std::pair{-7, 2147483647}}) {
    CHwApStatistics::SetStatistics(blocked, quarantined);
    std::int32_t readBlocked = 0, readQuarantined = 0;
    CHwApStatistics::GetStatistics(readBlocked, readQuarantined);
    EXPECT_EQ(readBlocked, blocked);
    EXPECT_EQ(readQuarantined, quarantined);
    EXPECT_EQ(ReadProgramFile(kFile), Expected({{"BlockedItems=\"0\" QuarantinedItems=\"0\"",
                                                 "BlockedItems=\"" + std::to_string(blocked) +
                                                     "\" QuarantinedItems=\"" + std::to_string(quarantined) + "\""}}));
  }
}

// Other programs read the time as text; under a German locale it keeps the C form, as
// the C library gives it in the C locale.
TEST_F(HwApStatisticsTest, StampsKeepTheirFormWhateverTheLocale) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is missing: run scripts/setup.sh";
  const struct {
    std::int64_t unixSeconds;
    const char* text;
  } cases[] = {
      {1231168029, "Mon Jan 05 2009, 03:07:09 PM"},
      {1709164800, "Thu Feb 29 2024, 12:00:00 AM"},
      {1704025805, "Sun Dec 31 2023, 12:30:05 PM"},
      {1715420338, "Sat May 11 2024, 09:38:58 AM"},
  };
  const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  for (const auto& stamp : cases) {
    SCOPED_TRACE(stamp.text);
    platform::SetFixedClock(stamp.unixSeconds * 1000 + 999);
    CHwApStatistics::SetLastUpdatePerfomed();
    EXPECT_EQ(CHwApStatistics::GetLastUpdatePerfomed(), stamp.text);
    const std::time_t seconds = stamp.unixSeconds;
    std::tm local{};
    localtime_r(&seconds, &local);
    char formatted[64];
    strftime_l(formatted, sizeof formatted, "%a %b %d %Y, %I:%M:%S %p", &local, c);
    EXPECT_EQ(CHwApStatistics::GetLastUpdatePerfomed(), formatted);
  }
  freelocale(c);
  std::setlocale(LC_ALL, previous.c_str());

  // A scan stamp changes only its own element.
  platform::SetFixedClock(std::int64_t{1231168029} * 1000);
  CHwApStatistics::SetLastScanPerformed();
  EXPECT_EQ(CHwApStatistics::GetLastScanPerfomed(), "Mon Jan 05 2009, 03:07:09 PM");
  EXPECT_EQ(CHwApStatistics::GetLastUpdatePerfomed(), cases[3].text);
  EXPECT_EQ(ReadProgramFile(kFile), Expected({{"<LastUpdatePerformed datetime=\"\"",
                                               "<LastUpdatePerformed datetime=\"Sat May 11 2024, 09:38:58 AM\""},
                                              {"<LastScanPerformed datetime=\"\"",
                                               "<LastScanPerformed datetime=\"Mon Jan 05 2009, 03:07:09 PM\""}}));
}

// The file and its folder come with the installation: without them, or without what an
// operation needs, it raises and writes nothing, not even a folder.
TEST_F(HwApStatisticsTest, WithoutTheFileOrItsElementsNothingIsWritten) {
  std::int32_t a = 0, b = 0;
  const std::function<void()> operations[] = {
      [&] { CHwApStatistics::GetStatistics(a, b); },    [] { CHwApStatistics::SetStatistics(1, 1); },
      [] { CHwApStatistics::GetLastUpdatePerfomed(); }, [] { CHwApStatistics::SetLastUpdatePerfomed(); },
      [] { CHwApStatistics::GetLastScanPerfomed(); },   [] { CHwApStatistics::SetLastScanPerformed(); },
  };
  const std::string stat = HostPath(std::string(kProgramFolder) + "\\stat");
  fs::remove_all(stat);
  for (const auto& operation : operations) EXPECT_EQ(Raised(operation), E_POINTER);
  EXPECT_FALSE(fs::exists(stat));
  fs::create_directory(stat);
  for (const auto& operation : operations) EXPECT_EQ(Raised(operation), E_POINTER);
  EXPECT_TRUE(fs::is_empty(stat));

  const std::string partial = "<ApStatistics BlockedItems=\"3\"><LastUpdatePerformed datetime=\"x\"/></ApStatistics>";
  WriteProgramFile(kFile, partial);
  EXPECT_EQ(Raised([] { CHwApStatistics::SetStatistics(9, 9); }), E_POINTER);  // not even BlockedItems
  EXPECT_EQ(Raised([] { CHwApStatistics::SetLastScanPerformed(); }), E_POINTER);
  EXPECT_EQ(ReadProgramFile(kFile), partial);
  EXPECT_EQ(CHwApStatistics::GetLastUpdatePerfomed(), "x");
  EXPECT_EQ(std::distance(fs::directory_iterator(stat), fs::directory_iterator()), 1);
}

}  // namespace
