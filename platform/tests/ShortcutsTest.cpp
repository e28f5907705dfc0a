/*
 * Round-trips shell links through BuildShellLink and ParseShellLink in memory, then through a file
 * with LoadShellLink. Damaged links are made by cutting or patching the bytes of one good link,
 * and the parser has to refuse them without touching its output. The load tests tell a missing, an
 * oversized and a malformed file apart by the last error. A separate table sorts paths into
 * network and local ones, with drives added by the fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/shortcuts.h"
#include "platform/testkit/MachineFixture.h"

namespace {

using platform::ShellLink;

// Copies by range and not as a C string, since a link's bytes contain NULs that would end the text
// early.
std::string AsText(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class ShortcutsTest : public MachineFixture {};

TEST_F(ShortcutsTest, WrittenLinksReadBack) {
  ShellLink local;
  local.localBasePath = "C:\\Program Files\\Ünïcode App\\app.exe";
  local.arguments = "/run \"quoted arg\"";
  local.workingDirectory = "C:\\Program Files\\Ünïcode App";
  local.description = "An app";
  ShellLink network;
  network.networkShare = "\\\\server\\share";
  network.commonPathSuffix = "tools\\tool.exe";
  ShellLink expanding;
  expanding.environmentTarget = "%SystemRoot%\\notepad.exe";
  // One case for each way to name a target: a local path, a share joined to its suffix by a
  // backslash, and an environment path that TargetPath expands. The entries point at the links
  // above and do not copy them.
  const struct {
    const ShellLink* link;
    const char* target;
  } cases[] = {
      {&local, "C:\\Program Files\\Ünïcode App\\app.exe"},
      {&network, "\\\\server\\share\\tools\\tool.exe"},
      {&expanding, "C:\\Windows\\notepad.exe"},
  };
  for (const auto& c : cases) {
    const std::vector<BYTE> bytes = platform::BuildShellLink(*c.link);
    ShellLink read;
    ASSERT_TRUE(platform::ParseShellLink(bytes.data(), bytes.size(), read)) << c.target;
    EXPECT_EQ(read.TargetPath(), c.target);
    // Fields left unset count too: the network link has no arguments and must read back with none.
    EXPECT_EQ(read.arguments, c.link->arguments);
    EXPECT_EQ(read.workingDirectory, c.link->workingDirectory);
    EXPECT_EQ(read.description, c.link->description);
  }

  WriteHostFile("C:\\links\\app.lnk", AsText(platform::BuildShellLink(local)));
  ShellLink loaded;
  // The other case in the name is deliberate: the file was written as app.lnk.
  ASSERT_TRUE(platform::LoadShellLink("C:\\links\\APP.LNK", loaded));
  EXPECT_EQ(loaded.TargetPath(), local.localBasePath);
  EXPECT_FALSE(platform::LoadShellLink("C:\\links\\missing.lnk", loaded));
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(ShortcutsTest, BrokenLinksAreRefusedWhole) {
  ShellLink link;
  link.localBasePath = "C:\\a.exe";
  link.arguments = "-x";
  // The terminal block is the last 4 bytes. The loop therefore ends at good.size() - 5, and the
  // cut at good.size() - 4, which is accepted, is tested on its own further down.
  const std::vector<BYTE> good = platform::BuildShellLink(link);
  // Every cut short of the whole link, except the one that drops only the terminal block.
  for (std::size_t size = 0; size + 4 < good.size(); ++size) {
    ShellLink read;
    // Set beforehand to show that a refused link leaves the output as it was, not half filled.
    read.arguments = "untouched";
    EXPECT_FALSE(platform::ParseShellLink(good.data(), size, read)) << size;
    EXPECT_EQ(read.arguments, "untouched");
  }
  // Overwrites four bytes of a fresh copy, lowest byte first: 0x1000 becomes 00 10 00 00. The
  // offset must leave four bytes before the end.
  const auto patched = [&](std::size_t at, std::uint32_t value) {
    std::vector<BYTE> bytes = good;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<BYTE>(value >> (8 * i));
    return bytes;
  };
  // Where the link info starts when it directly follows the 0x4C-byte header. An item ID list in
  // between would shift it and send the patches below into other fields.
  const std::size_t info = 0x4C;
  // Each entry breaks one size or offset and leaves the rest valid. 0xFFFFFFF0 also catches 32-bit
  // sums: added to 0x4C it would wrap round to 0x3C and look like a position inside the link.
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"header size", patched(0, 0x4D)},
      {"link info size past the end", patched(info, 0xFFFFFFF0)},
      {"link info header beyond its size", patched(info + 4, 0x1000)},
      {"base path offset past the info", patched(info + 16, 0x7FFFFFFF)},
      {"unicode base path offset past the info", patched(info + 28, 0xFFFF)},
      {"volume size past the info", patched(info + 0x24, 0x10000)},
  };
  for (const auto& c : cases) {
    ShellLink read;
    EXPECT_FALSE(platform::ParseShellLink(c.bytes.data(), c.bytes.size(), read)) << c.what;
  }
  std::vector<BYTE> noTerminator = good;
  noTerminator.resize(good.size() - 4);
  ShellLink read;
  EXPECT_TRUE(platform::ParseShellLink(noTerminator.data(), noTerminator.size(), read));
  EXPECT_EQ(read.TargetPath(), "C:\\a.exe");

  // One byte over the limit, so the size is what gets it refused, with another error than the
  // short file of wrong content below.
  WriteHostFile("C:\\big.lnk", std::string(platform::kMaxShellLinkBytes + 1, '\0'));
  EXPECT_FALSE(platform::LoadShellLink("C:\\big.lnk", read));
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_INVALID);
  WriteHostFile("C:\\text.lnk", "not a link");
  EXPECT_FALSE(platform::LoadShellLink("C:\\text.lnk", read));
  EXPECT_EQ(platform::GetLastError(), ERROR_BAD_FORMAT);
}

TEST_F(ShortcutsTest, NetworkPathsAreUncPathsAndRemoteDrives) {
  AddDrive('N', "type=remote");
  AddDrive('E', "type=removable");
  // Two leading backslashes alone do not decide: "\\?\UNC\" leads to a share, while "\\?\C:" and
  // "\\.\C:" stay on the local drive. For a drive letter the type given to AddDrive counts, so N:
  // is a network path and the removable E: is not.
  const struct {
    const char* path;
    bool network;
  } cases[] = {
      {"\\\\server\\share\\x.exe", true},
      {"\\\\?\\UNC\\server\\share", true},
      {"N:\\tools\\x.exe", true},
      {"n:", true},
      {"C:\\x.exe", false},
      {"E:\\x.exe", false},
      {"\\\\?\\C:\\x.exe", false},
      {"\\\\.\\C:", false},
      {"relative\\x.exe", false},
      {"", false},
  };
  // Compared with FALSE first, because a BOOL may be any nonzero number for true.
  for (const auto& c : cases) EXPECT_EQ(platform::PathIsNetworkPath(c.path) != FALSE, c.network) << c.path;
}

}  // namespace
