// Temporary names: where they go, how they shrink to fit, that they never collide, and
// what happens when no file can be made.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/PlatformHooks.h"
#include "platform/text.h"
#include "plugins/frame/TempFiles.h"

namespace {

struct Freed {
  void operator()(char16_t* p) const { delete[] p; }
};
using Name = std::unique_ptr<char16_t[], Freed>;

std::string Text(const Name& name) { return name ? platform::Utf16ToUtf8(name.get()) : std::string(); }

class TempNames : public MachineFixture {};

TEST_F(TempNames, GoToTheGivenFolderThenTheMachinesTemporaryFolder) {
  MakeHostFolder("C:\\given");
  MakeHostFolder("C:\\Temp");
  std::uint32_t capacity = 0;
  Name given(ublGenTempW(u"C:\\given", &capacity, u"PRE", u"SUF"));
  EXPECT_EQ(capacity, 1024u);
  EXPECT_EQ(Text(given).rfind("C:\\given\\QDS_PRE_SUF_", 0), 0u) << Text(given);
  EXPECT_TRUE(HostFileExists(Text(given)));

  WriteProfile("[environment]\nTEMP = C:\\Temp\n");
  Name fromTemp(ublGenTempW(u"", &capacity, nullptr, nullptr));
  EXPECT_EQ(Text(fromTemp).rfind("C:\\Temp\\QDS_", 0), 0u) << Text(fromTemp);

  // Never a shared folder: with TEMP writable by all and no private folder in reach of
  // this machine's drives there is no name, and nothing is written there.
  ASSERT_EQ(::chmod(HostPath("C:\\Temp").c_str(), 01777), 0);
  const char* home = std::getenv("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  setenv("HOME", (root_ + "/home").c_str(), 1);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = runtime != nullptr ? runtime : "";
  unsetenv("XDG_RUNTIME_DIR");
  Name none(ublGenTempW(nullptr, &capacity, nullptr, nullptr));
  EXPECT_FALSE(none) << Text(none);
  EXPECT_EQ(capacity, 0u);
  if (home != nullptr) setenv("HOME", savedHome.c_str(), 1);
  if (runtime != nullptr) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
}

TEST_F(TempNames, LongFoldersDropSuffixThenPrefix) {
  // A folder path of 990 units: no room for "SETUPUNPACK" and "TEMP".
  std::string folder = "C:\\";
  while (folder.size() < 990) folder += std::string(std::min<std::size_t>(200, 990 - folder.size() - 1), 'f') + "\\";
  folder.resize(989);
  if (folder.back() == '\\') folder.back() = 'g';
  folder += '\\';  // 990 units with the separator
  // The host name limit is 255 bytes a component, so each level is short enough.
  MakeHostFolder(folder.substr(0, 989));
  std::uint32_t capacity = 0;
  const std::u16string wide = platform::Utf8ToUtf16(folder);
  Name name(ublGenTempW(wide.c_str(), &capacity, u"SETUPUNPACK", u"TEMP"));
  ASSERT_TRUE(name);
  EXPECT_EQ(Text(name).find("SETUPUNPACK"), std::string::npos);
  EXPECT_EQ(Text(name).find("TEMP"), std::string::npos);
  EXPECT_EQ(Text(name).rfind(folder + "QDS_2", 0), 0u);
  EXPECT_EQ(platform::Utf16Length(Text(name)), 1023u);
}

TEST_F(TempNames, NamesOfTheSameMillisecondDiffer) {
  MakeHostFolder("C:\\t");
  platform::SetFixedClock(1700000000123);
  std::uint32_t capacity = 0;
  Name first(ublGenTempW(u"C:\\t", &capacity, nullptr, nullptr));
  Name second(ublGenTempW(u"C:\\t", &capacity, nullptr, nullptr));
  platform::SetFixedClock(std::nullopt);
  ASSERT_TRUE(first && second);
  EXPECT_NE(Text(first), Text(second));
  // Same stamp, different counter.
  EXPECT_EQ(Text(first).substr(0, Text(first).size() - 10), Text(second).substr(0, Text(second).size() - 10));
}

TEST_F(TempNames, GiveUpAfterTheLastTry) {
  std::uint32_t capacity = 7;
  platform::StartDebugOutputCapture();
  Name name(ublGenTempW(u"C:\\missing\\folder", &capacity, nullptr, nullptr));
  const std::vector<std::string> lines = platform::StopDebugOutputCapture();
  EXPECT_FALSE(name);
  EXPECT_EQ(capacity, 0u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[ubl] Warning: ublGenTempW(in [C:\\missing\\folder]): too many tries -- giving up\r\n"),
            std::string::npos)
      << lines[0];
}

TEST_F(TempNames, CopyFileHonoursReplace) {
  WriteHostFile("C:\\a.bin", std::string(5000, 'a'));
  WriteHostFile("C:\\b.bin", "old");
  EXPECT_EQ(ublCopyFile(u"C:\\a.bin", u"C:\\b.bin", false), 0xFFFFFFFFu);
  EXPECT_EQ(ReadHostFile("C:\\b.bin"), "old");
  EXPECT_EQ(ublCopyFile(u"C:\\a.bin", u"C:\\b.bin", true), 0u);
  EXPECT_EQ(ReadHostFile("C:\\b.bin"), std::string(5000, 'a'));
  EXPECT_EQ(ublCopyFile(u"C:\\none.bin", u"C:\\c.bin", true), 0xFFFFFFFFu);
  EXPECT_TRUE(ublRemoveFile(u"C:\\b.bin"));
  EXPECT_FALSE(ublRemoveFile(u"C:\\b.bin"));
}

}  // namespace
