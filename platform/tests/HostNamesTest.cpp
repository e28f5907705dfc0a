// Host names that Windows could not hold are reached by their Windows forms, exactly.
#include "platform/posix/host_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/find.h"
#include "platform/text.h"
#include "platform/testkit/MachineFixture.h"

namespace {

TEST(HostNamesTest, WindowsFormsOfHostNames) {
  const struct {
    const char* host;
    const char* windows;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                     // valid UTF-8 stays
      {"evil.", "evil\xEF\x80\xAE"},                      // a final dot
      {"trail ", "trail\xEF\x80\xA0"},                    // a final blank
      {"a. .", "a\xEF\x80\xAE\xEF\x80\xA0\xEF\x80\xAE"},  // the whole final run
      {"a.b c", "a.b c"},                                 // inner dots and blanks stay
      {"a\\b.com", "a\xEF\x81\x9C"
                   "b.com"},                                     // a backslash
      {"x:y*?", "x\xEF\x80\xBAy\xEF\x80\xAA\xEF\x80\xBF"},       // stream colon and wildcards
      {"tab\there", "tab\xEF\x80\x89here"},                      // a control character
      {"x\xFF.com", "x\xEF\x83\xBF.com"},                        // a byte that is not UTF-8
      {"x\xEF\xBF\xBD.com", "x\xEF\xBF\xBD.com"},                // U+FFFD itself is a character
      {"\xED\xA0\x80", "\xEF\x83\xAD\xEF\x82\xA0\xEF\x82\x80"},  // an encoded surrogate
      // A private-use character of the mapped range is mapped byte by byte.
      {"\xEF\x80\xAE", "\xEF\x83\xAF\xEF\x82\x80\xEF\x82\xAE"},
      {".", "."},
      {"..", ".."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::WindowsNameOf(c.host), c.windows) << c.host;
    EXPECT_EQ(platform::HostNameOf(c.windows), c.host) << c.host;
  }
  // Names that are no mapped form are taken as written.
  EXPECT_EQ(platform::HostNameOf("a\xEF\x80\xAE"
                                 "b"),
            "a\xEF\x80\xAE"
            "b");
}

TEST(HostNamesTest, EveryHostNameRoundTrips) {
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string name(1 + random() % 12, '\0');
    for (char& c : name) {
      // Bytes near the interesting ones: ASCII specials, dots, blanks, lead and trail bytes.
      static const unsigned char pool[] = {'a',  '.',  ' ',  '\\', ':',  '*',  0x01, 0x1F, 0x7F, 0x80,
                                           0x83, 0xAE, 0xBF, 0xC3, 0xA9, 0xED, 0xEF, 0xF0, 0x9F, 0xFF};
      c = static_cast<char>(pool[random() % sizeof pool]);
      if (c == 0) c = 'z';
    }
    const std::string windows = platform::WindowsNameOf(name);
    ASSERT_EQ(platform::HostNameOf(windows), name);
    // The Windows form is valid UTF-8 and survives UTF-16.
    ASSERT_EQ(platform::Utf16ToUtf8(platform::Utf8ToUtf16(windows)), windows);
  }
}

class HostNamesMachineTest : public MachineFixture {};

// Twins that differ only in what Windows cannot hold: each is listed, opened and read as
// itself, never as its twin.
TEST_F(HostNamesMachineTest, TwinsAreListedAndOpenedAsThemselves) {
  const std::vector<std::string> names = {
      "evil", "evil.", "trail", "trail ", "a\\b.com", "x\xFF.com", "x\xEF\xBF\xBD.com", "tab\tname"};
  MakeHostFolder("C:\\d");
  for (const std::string& name : names) std::ofstream(drive_ + "/d/" + name, std::ios::binary) << "content of " << name;

  std::vector<std::string> listed;
  WIN32_FIND_DATA data;
  HANDLE find = platform::FindFirstFile("C:\\d\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    const std::string name = data.cFileName;
    if (name != "." && name != "..") listed.push_back(name);
  } while (platform::FindNextFile(find, &data));
  platform::FindClose(find);
  ASSERT_EQ(listed.size(), names.size());

  for (const std::string& windowsName : listed) {
    const std::string host = platform::HostNameOf(windowsName);
    HANDLE file = platform::CreateFile("C:\\d\\" + windowsName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << host;
    char buffer[64];
    DWORD read = 0;
    ASSERT_TRUE(platform::ReadFile(file, buffer, sizeof buffer, &read));
    platform::CloseHandle(file);
    EXPECT_EQ(std::string(buffer, read), "content of " + host);
    std::string back;
    ASSERT_TRUE(platform::FromHostPath(drive_ + "/d/" + host, back));
    EXPECT_EQ(back, "C:\\d\\" + windowsName);
  }
  // A pattern matches the Windows form; the mapped backslash is no separator.
  find = platform::FindFirstFile("C:\\d\\a*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::HostNameOf(data.cFileName), "a\\b.com");
  platform::FindClose(find);
}

// A file deleted and moved by its Windows form is that file; its twin stays.
TEST_F(HostNamesMachineTest, ChangesReachOnlyTheNamedTwin) {
  MakeHostFolder("C:\\d");
  std::ofstream(drive_ + "/d/evil") << "clean";
  std::ofstream(drive_ + "/d/evil.") << "bad";
  ASSERT_TRUE(platform::MoveFileEx("C:\\d\\evil\xEF\x80\xAE", "C:\\d\\moved", 0));
  EXPECT_EQ(ReadHostFile("C:\\d\\moved"), "bad");
  EXPECT_EQ(ReadHostFile("C:\\d\\evil"), "clean");
  ASSERT_TRUE(platform::MoveFileEx("C:\\d\\moved", "C:\\d\\evil\xEF\x80\xAE", 0));
  ASSERT_TRUE(platform::DeleteFile("C:\\d\\evil\xEF\x80\xAE"));
  EXPECT_EQ(ReadHostFile("C:\\d\\evil"), "clean");
  EXPECT_FALSE(HostFileExists("C:\\d\\evil."));
  // "evil." typed as Windows reads it is the clean file, as on Windows.
  EXPECT_NE(platform::GetFileAttributes("C:\\d\\evil."), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
