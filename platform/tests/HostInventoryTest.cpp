/*
 * Feeds fixed text to the parsers of memory figures and OS release data, and compares the fields
 * they fill. The memory cases cover unit conversion, fallbacks and refused input, then query the
 * running host, where only relations between figures can be checked. The release cases cover
 * quoting and which key wins.
 */
#include "platform/host_inventory.h"

#include <gtest/gtest.h>

namespace {

// The status comes back even when a refusal is expected; callers then ignore it.
MEMORYSTATUSEX Parsed(std::string_view text, bool expectOk = true) {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  EXPECT_EQ(platform::ParseMeminfo(text, &status), expectOk ? TRUE : FALSE) << text;
  return status;
}

// Figures above 4 GB keep every bit; page-file figures follow the commit limit.
TEST(HostInventoryTest, MeminfoFiguresAreWhole64BitByteCounts) {
  const MEMORYSTATUSEX status = Parsed("MemTotal:       16777216 kB\n"
                                       "MemFree:         1000000 kB\n"
                                       "MemAvailable:    8388608 kB\n"
                                       "CommitLimit:    20000000 kB\n"
                                       "Committed_AS:   15000000 kB\n");
  EXPECT_EQ(status.ullTotalPhys, 17179869184ull);
  EXPECT_EQ(status.ullAvailPhys, 8589934592ull);
  EXPECT_EQ(status.ullTotalPageFile, 20000000ull * 1024);
  // What is left to commit: 20000000 - 15000000 = 5000000 kB.
  EXPECT_EQ(status.ullAvailPageFile, 5000000ull * 1024);
  // Load is the share not available: (16777216 - 8388608) / 16777216 = 50 percent.
  EXPECT_EQ(status.dwMemoryLoad, 50u);
}

TEST(HostInventoryTest, MeminfoFallbacksAndRefusals) {
  // An old kernel without MemAvailable: the free figure; commitments past the limit: none left.
  MEMORYSTATUSEX status = Parsed("MemTotal: 2048 kB\nMemFree: 1024 kB\nCommitLimit: 100 kB\nCommitted_AS: 400 kB\n");
  EXPECT_EQ(status.ullAvailPhys, 1024u * 1024);
  // 100 - 400 would wrap in unsigned arithmetic, so the result stops at zero.
  EXPECT_EQ(status.ullAvailPageFile, 0u);
  // A figure too large for bytes saturates instead of wrapping.
  status = Parsed("MemTotal: 18446744073709551615 kB\n");
  EXPECT_EQ(status.ullTotalPhys, 18446744073709551615ull);
  Parsed("", false);
  // Without a numeric MemTotal the whole text is refused, though MemFree is well formed.
  Parsed("MemFree: 12 kB\nMemTotal: lots\n", false);

  MEMORYSTATUSEX wrongSize{};
  // Any length other than the structure's own size, such as 12, must be refused.
  wrongSize.dwLength = 12;
  EXPECT_FALSE(platform::GlobalMemoryStatusEx(&wrongSize));
  MEMORYSTATUSEX host{};
  host.dwLength = sizeof host;
  ASSERT_TRUE(platform::GlobalMemoryStatusEx(&host));
  EXPECT_GT(host.ullTotalPhys, 0u);
  EXPECT_LE(host.ullAvailPhys, host.ullTotalPhys);
}

TEST(HostInventoryTest, OsReleaseValuesAreUnquoted) {
  const platform::OsRelease release =
      platform::ParseOsRelease("# a comment\n"
                               "NAME=\"Debian GNU/Linux\"\n"
                               "PRETTY_NAME=\"Debian \\\"GNU\\\"/Linux 12 (bookworm)\"\n"
                               "VERSION_ID='12'\n"
                               "VENDOR_NAME=Debian\n");
  // PRETTY_NAME wins over NAME, and its escaped inner quotes lose their backslashes.
  EXPECT_EQ(release.name, "Debian \"GNU\"/Linux 12 (bookworm)");
  EXPECT_EQ(release.version, "12");
  EXPECT_EQ(release.vendor, "Debian");

  const platform::OsRelease sparse =
      platform::ParseOsRelease("NAME=Arch\nVERSION=rolling\nPRETTY_NAME=\n=x\nnoise\n\"");
  // An empty PRETTY_NAME gives way to NAME, and VERSION serves when VERSION_ID is absent. The
  // malformed lines after them change nothing.
  EXPECT_EQ(sparse.name, "Arch");
  EXPECT_EQ(sparse.version, "rolling");
  EXPECT_FALSE(sparse.vendor.has_value());
}

}  // namespace
