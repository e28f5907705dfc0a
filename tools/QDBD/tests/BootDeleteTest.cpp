// QDBD.exe run on a test machine: its BootExecute entry, the listed paths it deletes or
// refuses, the white list, the rootkit engine's fallback, and what it leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/QDBD/tests/BootMachine.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kVolume = "\\Device\\HarddiskVolume1";
std::string V(const std::string& rest) { return kVolume + rest; }

class BootDeleteTest : public BootMachine {};

TEST_F(BootDeleteTest, EntriesChooseTheFolderAndAreAllRemoved) {
  const struct {
    const char* what;
    std::vector<std::string> entries;
    bool cleans;
    bool logs;
  } cases[] = {
      {"/D with a folder, trailing blanks and /L",
       {"autocheck autochk *", std::string("QDBD.exe /D ") + kEngineDevice + "   /L"},
       true,
       true},
      {"/d with blanks only", {"autocheck autochk *", "QDBD.exe /d    "}, false, false},
      {"several entries: the last wins, all go",
       {"qdbd.exe /d \\Device\\HarddiskVolume1\\Nowhere", "autocheck autochk *", Entry()},
       true,
       true},
      {"no entry of ours", {"autocheck autochk *"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    WriteHostFile("C:\\Threats\\evil.exe", "MZ");
    WriteFileList({V("\\Threats\\evil.exe")});
    SetBootExecute(c.entries);
    const std::string screen = RunProgram();
    EXPECT_EQ(BootExecuteBytes(), MultiString({"autocheck autochk *"}));
    EXPECT_EQ(HostFileExists("C:\\Threats\\evil.exe"), !c.cleans);
    EXPECT_EQ(HostFileExists(kFileList), !c.cleans);
    EXPECT_EQ(HostFileExists(kLog), c.logs);
    EXPECT_NE(screen.find("Done\n"), std::string::npos) << screen;
  }
}

TEST_F(BootDeleteTest, ListedPathsGoUnlessProtectedOrRefused) {
  WriteHostFile("C:\\Threats\\evil.exe", "MZ");
  WriteHostFile("C:\\Threats\\readonly.exe", "MZ");
  fs::permissions(HostPath("C:\\Threats\\readonly.exe"), fs::perms::owner_read | fs::perms::group_read);
  WriteHostFile("C:\\Threats\\keep.dll", "MZ");
  MakeHostFolder("C:\\Threats\\EmptyDir");
  WriteHostFile("C:\\Keep\\kept.exe", "MZ");
  WriteHostFile("C:\\Real\\victim.exe", "MZ");
  MakeJunction("C:\\Threats\\Linked", "C:\\Real");
  MakeJunction("C:\\Threats\\link.exe", "C:\\Real\\victim.exe");
  WriteHostFile("C:\\Dots\\x.exe", "MZ");
  WriteHostFile(kWhiteList, "[FileNamePattern]\r\n*.DLL\r\n[Folder]\r\n\\DEVICE\\HARDDISKVOLUME1\\KEEP\\\r\n");
  WriteFileList({
      V("\\Threats\\EVIL.EXE"),
      V("\\Threats\\readonly.exe"),
      V("\\Threats\\keep.dll"),
      V("\\Threats\\EmptyDir\\"),
      V("\\Keep\\kept.exe"),
      V("\\Threats\\Linked\\victim.exe"),
      V("\\Threats\\link.exe"),
      V("\\Threats\\..\\Dots\\x.exe"),
      V("\\Dots\\.\\x.exe"),
      V("\\\\Dots\\x.exe"),
      "C:\\Dots\\x.exe",
      "\\Device\\HarddiskVolume9\\Dots\\x.exe",
      "   ",
      std::string(2100, 'x'),
  });
  SetBootExecute({"autocheck autochk *", Entry()});
  const std::string screen = RunProgram();
  EXPECT_FALSE(HostFileExists("C:\\Threats\\evil.exe"));
  EXPECT_FALSE(HostFileExists("C:\\Threats\\readonly.exe"));
  EXPECT_FALSE(fs::exists(HostPath("C:\\Threats\\EmptyDir")));
  EXPECT_TRUE(HostFileExists("C:\\Threats\\keep.dll"));
  EXPECT_TRUE(HostFileExists("C:\\Keep\\kept.exe"));
  // A symlinked parent is never entered; a listed link goes as a link.
  EXPECT_TRUE(HostFileExists("C:\\Real\\victim.exe"));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(HostPath("C:\\Threats\\link.exe"))));
  EXPECT_TRUE(HostFileExists("C:\\Dots\\x.exe"));
  EXPECT_FALSE(HostFileExists(kFileList));
  EXPECT_FALSE(HostFileExists(kWhiteList));

  EXPECT_NE(screen.find("Deleting...\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Attempting to delete folder " + V("\\Threats\\EmptyDir\\") + ", deleted\n"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("Deleted <4> record(s)\n"), std::string::npos) << screen;
  const std::string log = LogText();
  EXPECT_NE(log.find("Just read white lists Count=<2>\n\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Ignoring whitelisted file " + V("\\Threats\\keep.dll")), std::string::npos) << log;
  EXPECT_NE(log.find("Ignoring whitelisted file " + V("\\Keep\\kept.exe")), std::string::npos) << log;
  EXPECT_NE(log.find("<" + V("\\Threats\\Linked\\victim.exe") + "> couldn't open file to delete"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Refusing record with empty, '.' or '..' components <" + V("\\Threats\\..\\Dots\\x.exe") + ">"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Refusing record not in device form of this machine <C:\\Dots\\x.exe>"), std::string::npos) << log;
  EXPECT_NE(log.find("Empty record <"), std::string::npos) << log;
  EXPECT_NE(log.find("Skipping record over 2047 characters"), std::string::npos) << log;
}

TEST_F(BootDeleteTest, WhatFailsNativelyFallsBackOnTheRootkitEngine) {
  WriteHostFile("C:\\Threats\\Full\\inside.txt", "x");
  WriteHostFile("C:\\Threats\\locked.exe", "MZ");
  SetLocked("C:\\Threats\\locked.exe");
  WriteOverlay("file path=C:\\Threats\\ghost.sys text=\"MZ\"\n");
  WriteFileList({V("\\Threats\\Full\\"), V("\\Threats\\ghost.sys"), V("\\Threats\\locked.exe")});
  SetBootExecute({Entry()});
  const std::string screen = RunProgram();
  EXPECT_TRUE(HostFileExists("C:\\Threats\\Full\\inside.txt"));
  EXPECT_TRUE(HostFileExists("C:\\Threats\\locked.exe"));
  std::ifstream overlay(root_ + "/qdre-overlay");
  const std::string overlayText((std::istreambuf_iterator<char>(overlay)), std::istreambuf_iterator<char>());
  EXPECT_EQ(overlayText.find("ghost.sys"), std::string::npos) << overlayText;
  EXPECT_NE(screen.find("Deleted <1> record(s)\n"), std::string::npos) << screen;
  const std::string log = LogText();
  EXPECT_NE(log.find("RktEngDeleteFile: delete file ioctl failed status=0xC0000101"), std::string::npos) << log;
  EXPECT_NE(log.find("RktEngDeleteFile: rootkit engine deleted file<" + V("\\Threats\\ghost.sys") + ">"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("RktEngDeleteFile: delete file ioctl failed status=0xC0000043"), std::string::npos) << log;
  // A single NUL-free list was ours alone: two NULs remain.
  EXPECT_EQ(BootExecuteBytes(), std::vector<std::uint8_t>(4, 0));
}

TEST_F(BootDeleteTest, WithoutItsEntryOrFilesNothingIsDeleted) {
  WriteHostFile("C:\\Threats\\evil.exe", "MZ");
  WriteFileList({V("\\Threats\\evil.exe")});
  // No BootExecute value at all: nothing to read, nothing deleted.
  EXPECT_NE(RunProgram().find("Done\n"), std::string::npos);
  EXPECT_TRUE(HostFileExists("C:\\Threats\\evil.exe"));
  EXPECT_TRUE(HostFileExists(kFileList));

  // A folder outside this machine's devices: entry removed, lists left alone.
  SetBootExecute({"autocheck autochk *", "QDBD.exe /d \\Device\\HarddiskVolume7\\Engine /l"});
  RunProgram();
  EXPECT_EQ(BootExecuteBytes(), MultiString({"autocheck autochk *"}));
  EXPECT_TRUE(HostFileExists("C:\\Threats\\evil.exe"));

  // No file list: the entry goes, the screen says so.
  fs::remove(HostPath(kFileList));
  SetBootExecute({Entry()});
  const std::string screen = RunProgram();
  EXPECT_NE(screen.find("Could not open specification file\n"), std::string::npos) << screen;
  EXPECT_TRUE(HostFileExists("C:\\Threats\\evil.exe"));
}

TEST_F(BootDeleteTest, ListsAndLogAreNeverReachedThroughALink) {
  WriteHostFile("C:\\Threats\\evil.exe", "MZ");
  WriteHostFile("C:\\Elsewhere\\list.txt", V("\\Threats\\evil.exe") + "\r\n");
  WriteHostFile("C:\\Elsewhere\\precious.txt", "keep me");
  MakeJunction(kFileList, "C:\\Elsewhere\\list.txt");
  MakeJunction(kLog, "C:\\Elsewhere\\precious.txt");
  SetBootExecute({Entry()});
  const std::string screen = RunProgram();
  EXPECT_NE(screen.find("Could not open specification file\n"), std::string::npos) << screen;
  EXPECT_TRUE(HostFileExists("C:\\Threats\\evil.exe"));
  EXPECT_EQ(ReadHostFile("C:\\Elsewhere\\precious.txt"), "keep me");
  EXPECT_EQ(ReadHostFile("C:\\Elsewhere\\list.txt"), V("\\Threats\\evil.exe") + "\r\n");
  // The log is a file of its own now, and the list's link went as a link.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(HostPath(kLog))));
  EXPECT_NE(LogText().find("Error opening file"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(HostPath(kFileList))));
}

}  // namespace
