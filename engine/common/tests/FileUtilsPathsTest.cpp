/*
 * Checks how FileUtils turns the many ways a path can be written into one that names a file:
 * NT-style prefixes, quotes, environment variables, short names, bare names and whole command
 * lines. The fixture lays out a small set of files on a simulated machine, and the tests mostly
 * run tables of input and expected text against it. Comparisons are exact in letter case, so they
 * also pin which parts of a result are lowered, copied or taken from the disk. Many output strings
 * start with a stale value, which makes a call that forgets to clear its output fail the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/common/FileUtils.h"
#include "platform/files.h"
#include "platform/testkit/MachineFixture.h"

namespace {

class FileUtilsPathsTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // The system files sit in different folders, so the result for a bare name shows where it was
    // found: x.sys gives the drivers folder, notepad.exe gives system32.
    WriteHostFile("C:\\Windows\\System32\\drivers\\x.sys", "driver");
    WriteHostFile("C:\\Windows\\System32\\notepad.exe", "MZ");
    WriteHostFile("C:\\Program Files\\App\\app.exe", "MZ");
    WriteHostFile("C:\\Program Files\\App\\lib.dll", "MZ");
    WriteHostFile("C:\\x\\y.dll", "MZ");
    // Ends in rundll32.exe without being that program, for the command line test below.
    WriteHostFile("C:\\tools\\myrundll32.exe", "MZ");
  }

  // Starting from "old" makes a failed resolve visible: C:\missing.exe must give an empty string,
  // not the previous text.
  static std::string Resolve(const char* path, bool keepUnresolved) {
    std::string out = "old";
    FileUtils::ResolvePathEx(path, out, keepUnresolved);
    return out;
  }
};

TEST_F(FileUtilsPathsTest, ResolvedPathsNameExistingFiles) {
  // The worked text is lowered, while a Windows folder put in front keeps its own case:
  // \Windows\system32\NOTEPAD.EXE becomes C:\Windows\system32\notepad.exe, yet a path with a drive
  // comes out as c:\windows.
  const struct {
    const char* path;
    const char* resolved;
  } cases[] = {
      {"\\SystemRoot\\System32\\drivers\\x.sys", "C:\\Windows\\system32\\drivers\\x.sys"},
      {"\\Windows\\system32\\NOTEPAD.EXE", "C:\\Windows\\system32\\notepad.exe"},
      {"%SystemRoot%\\system32\\notepad.exe", "c:\\windows\\system32\\notepad.exe"},
      {"\\??\\C:\\Windows\\System32\\drivers\\x.sys", "c:\\windows\\system32\\drivers\\x.sys"},
      {"\"C:\\Program Files\\App\\app.exe\"", "c:\\program files\\app\\app.exe"},
      {"C:\\WINDOWS\\SYSTEM32\\NOTEPAD.EXE", "c:\\windows\\system32\\notepad.exe"},
      {"c:\\progra~1\\app\\app.exe", "c:\\Program Files\\app\\app.exe"},  // the short name gives way to the long
      {"system32\\drivers\\x.sys", "C:\\Windows\\system32\\drivers\\x.sys"},
      {"\\system32\\drivers\\x.sys", "C:\\Windows\\system32\\drivers\\x.sys"},
      {"x.sys", "C:\\Windows\\system32\\drivers\\x.sys"},
      {"notepad.exe", "C:\\Windows\\system32\\notepad.exe"},
      {"%SystemRoot%\\system32\\nothing.exe", ""},
      {"C:\\missing.exe", ""},
      {"\\\\\\", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Resolve(c.path, false), c.resolved) << (c.path ? c.path : "null");
  }
}

TEST_F(FileUtilsPathsTest, UnresolvedPathsKeepTheirWorkedText) {
  // With keepUnresolved set, a path that names no file still comes back with prefixes stripped,
  // variables expanded and letters lowered.
  const struct {
    const char* path;
    const char* resolved;
  } cases[] = {
      {"%SystemRoot%\\system32\\nothing.exe", "c:\\windows\\system32\\nothing.exe"},
      {"\\SystemRoot\\System32\\drivers\\x.sys", "C:\\Windows\\system32\\drivers\\x.sys"},
      {"c:\\progra~1\\app\\app.exe", "c:\\progra~1\\app\\app.exe"},  // exists: not converted
      {"\\??\\c:\\drivers\\gone.sys", "c:\\drivers\\gone.sys"},
      {"\\Relative\\Thing", "relative\\thing"},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(c.path, true), c.resolved) << c.path;

  // The Windows folder is now 3 + 258 = 261 characters, beyond MAX_PATH (260). The result is empty
  // rather than a shortened path, even though unresolved text is to be kept.
  WriteProfile("[system]\nwindows = C:\\" + std::string(258, 'w') + "\n");
  EXPECT_EQ(Resolve("\\SystemRoot\\x.sys", true), "");
}

TEST_F(FileUtilsPathsTest, BufferResultsFitOrStayEmpty) {
  const std::string expected = "C:\\Windows\\system32\\drivers\\x.sys";
  char buffer[64];
  // Filled with a non-zero byte, so the comparison below holds only if the call writes the
  // terminating zero itself.
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(FileUtils::ResolvePathExToBuffer("x.sys", buffer, static_cast<DWORD>(expected.size() + 1), false), buffer);
  EXPECT_EQ(std::string(buffer), expected);
  // The path has 33 characters and needs 34 bytes with its zero. Given 33, the call empties the
  // buffer, which still held the earlier result, instead of cutting the path short.
  FileUtils::ResolvePathExToBuffer("x.sys", buffer, static_cast<DWORD>(expected.size()), false);
  EXPECT_EQ(std::string(buffer), "");
  EXPECT_EQ(FileUtils::ResolvePathExToBuffer("x.sys", nullptr, 10, false), nullptr);
}

TEST_F(FileUtilsPathsTest, DevicePathsReplaceTheDrive) {
  AddShare("srv", "share");
  // The full form needs no existing file, but the long form does, so C:\a.txt succeeds in one and
  // gives nothing in the other. An unknown drive and a network path pass through unchanged.
  const struct {
    const char* path;
    int form;
    const char* device;
  } cases[] = {
      {"C:\\a.txt", kNameFormFull, "\\Device\\HarddiskVolume1\\a.txt"},
      {"C:\\a.txt", kNameFormLong, ""},
      {"\"c:\\PROGRA~1\\App\\app.exe\"", kNameFormLong, "\\Device\\HarddiskVolume1\\Program Files\\App\\app.exe"},
      {"C:\\Program Files\\App\\app.exe", kNameFormShort, "\\Device\\HarddiskVolume1\\PROGRA~1\\App\\app.exe"},
      {"Q:\\x", kNameFormFull, "Q:\\x"},
      {"\\\\srv\\share\\x", kNameFormFull, "\\\\srv\\share\\x"},
      {"", kNameFormFull, ""},
  };
  for (const auto& c : cases) {
    std::string out = "old";
    FileUtils::ResolveToDevicePath(c.path, out, c.form);
    EXPECT_EQ(out, c.device) << c.path << " " << c.form;
  }
}

TEST_F(FileUtilsPathsTest, CommandLinesGiveTheProgramFile) {
  // Without quotes, the end of the program has to be found among the spaces by what exists on
  // disk. When the file name is exactly rundll32, with or without folder and extension, the DLL
  // before the comma is the answer; myrundll32.exe counts as an ordinary program.
  const struct {
    const char* command;
    const char* program;
  } cases[] = {
      {"\"C:\\Program Files\\App\\app.exe\" -quiet /x", "C:\\Program Files\\App\\app.exe"},
      {"C:\\Program Files\\App\\app.exe -quiet /x", "C:\\Program Files\\App\\app.exe"},
      {"c:\\progra~1\\app\\APP.EXE", "c:\\Program Files\\app\\APP.EXE"},
      {"rundll32 C:\\x\\y.dll,Entry", "C:\\x\\y.dll"},
      {"RunDll32.EXE C:\\x\\y.dll,Entry argument", "C:\\x\\y.dll"},
      {"\"C:\\Windows\\System32\\rundll32.exe\" \"C:\\Program Files\\App\\lib.dll\",Start",
       "C:\\Program Files\\App\\lib.dll"},
      {"C:\\tools\\myrundll32.exe C:\\x\\y.dll,Entry", "C:\\tools\\myrundll32.exe"},
      {"'C:\\x\\y.dll'", "C:\\x\\y.dll"},
      {"C:\\nothing here at all", ""},
      {"rundll32", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    std::string out = "old";
    EXPECT_EQ(FileUtils::GetFilePathFromPathWithCommand(c.command, out), c.program) << (c.command ? c.command : "null");
  }
  // Changed after the table, so that the rows above don't depend on it. A relative name is found
  // through the current folder but is returned still relative.
  ASSERT_TRUE(platform::SetCurrentDirectory("C:\\Program Files\\App"));
  std::string out;
  EXPECT_EQ(FileUtils::GetFilePathFromPathWithCommand("app.exe /s", out), "app.exe");
}

TEST_F(FileUtilsPathsTest, FullLongAndShortNames) {
  std::string out;
  ASSERT_TRUE(FileUtils::GetFullPath("C:\\Program Files\\App\\..\\App\\app.exe", out, kNameFormFull));
  EXPECT_EQ(out, "C:\\Program Files\\App\\app.exe");
  ASSERT_TRUE(FileUtils::GetFullPath("C:\\Program Files\\App\\app.exe", out, kNameFormShort));
  EXPECT_EQ(out, "C:\\PROGRA~1\\App\\app.exe");
  // Source and output are the same string here, so the call must be done with reading the path
  // before it overwrites out.
  ASSERT_TRUE(FileUtils::GetFileLongPath(out.c_str(), out));
  EXPECT_EQ(out, "C:\\Program Files\\App\\app.exe");
  EXPECT_FALSE(FileUtils::GetFileShortPath("C:\\missing.txt", out));
  EXPECT_EQ(out, "");
  EXPECT_FALSE(FileUtils::GetFileLongPath("C:\\missing.txt", out));
  EXPECT_FALSE(FileUtils::GetFullPath(nullptr, out, kNameFormFull));
  // 1023 characters fit the full-path buffer of 1024; 1024 do not.
  EXPECT_TRUE(FileUtils::GetFullPath(("C:\\" + std::string(1020, 'a')).c_str(), out, kNameFormFull));
  EXPECT_FALSE(FileUtils::GetFullPath(("C:\\" + std::string(1021, 'a')).c_str(), out, kNameFormFull));
  EXPECT_EQ(out, "");
}

}  // namespace
