// The program's BootExecute entry: its switches and the list without it.
#include <gtest/gtest.h>

#include "tools/QDBD/BootEntry.h"
#include "tools/QDBD/tests/BootMachine.h"

namespace {

using qdbd::ListError;

TEST(BootEntryTest, SwitchesGiveTheFirstFolderAndTheLog) {
  const struct {
    const char* entry;
    const char* folder;
    bool log;
  } cases[] = {
      {"QDBD.exe /D \\Device\\HarddiskVolume1\\Engine   /L", "\\Device\\HarddiskVolume1\\Engine", true},
      {"qdbd.exe /d \\Device\\HarddiskVolume1\\Engine", "\\Device\\HarddiskVolume1\\Engine", false},
      {"QDBD.exe /d\t  \\Device\\X\\Defs \t", "\\Device\\X\\Defs", false},
      {"QDBD.exe /d    /l", "", true},
      {"QDBD.exe /d ", "", false},
      {"QDBD.exe /l /d A /d B", "A", true},
      {"QDBD.exe junk /x /d A", "A", false},
      {"QDBD.exe", "", false},
      {"QDBD.exe /", "", false},
  };
  for (const auto& c : cases) {
    const qdbd::BootSwitches switches = qdbd::ParseBootSwitches(c.entry);
    EXPECT_EQ(switches.definitionsFolder, c.folder) << c.entry;
    EXPECT_EQ(switches.log, c.log) << c.entry;
  }
}

std::vector<std::uint8_t> Bytes(std::u16string_view units) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

TEST(BootEntryTest, OwnEntriesLeaveTheListTerminated) {
  using namespace std::string_view_literals;
  const struct {
    const char* what;
    std::vector<std::uint8_t> data;
    ListError error;
    std::vector<std::uint8_t> kept;
  } cases[] = {
      {"ours after the system's", MultiString({"autocheck autochk *", "QDBD.exe /d X /l"}), ListError::None,
       MultiString({"autocheck autochk *"})},
      {"only ours: two NULs", MultiString({"qDbD.exe /d X"}), ListError::None, Bytes(u"\0\0"sv)},
      {"every one of ours goes", MultiString({"QDBD /d A", "autocheck autochk *", "qdbd.exe /d B", "qdb"}),
       ListError::None, MultiString({"autocheck autochk *", "qdb"})},
      {"the list ends at its first empty string", Bytes(u"a\0QDBD\0\0zzzz\0\0"sv), ListError::None, MultiString({"a"})},
      {"odd length", {'a', 0, 0}, ListError::BadLength, {}},
      {"empty", {}, ListError::BadLength, {}},
      {"fewer than four characters", Bytes(u"a\0\0"sv), ListError::TooShort, {}},
      {"no double NUL", Bytes(u"abcd\0efg"sv), ListError::NoTerminator, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> kept;
    EXPECT_EQ(qdbd::RemoveOwnEntries(c.data, kept), c.error) << c.what;
    EXPECT_EQ(kept, c.kept) << c.what;
  }
}

TEST(BootEntryTest, TheLastOwnEntryThatFitsIsTaken) {
  EXPECT_EQ(qdbd::FindOwnEntry(MultiString({"QDBD /d A", "autocheck autochk *", "qdbd.exe /d B"})),
            std::optional<std::string>("qdbd.exe /d B"));
  EXPECT_EQ(qdbd::FindOwnEntry(MultiString({"autocheck autochk *", "qdb"})), std::nullopt);
  // An entry over the entry buffer fails the whole query, even after a good one.
  EXPECT_EQ(qdbd::FindOwnEntry(MultiString({"QDBD /d A", "QDBD /d " + std::string(2040, 'x')})), std::nullopt);
  EXPECT_EQ(qdbd::FindOwnEntry(MultiString({"QDBD /d " + std::string(2039, 'x')})).value_or("").size(), 2047u);
}

}  // namespace
