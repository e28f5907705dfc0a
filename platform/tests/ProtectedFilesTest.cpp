/*
 * Checks which paths SfcIsFileProtected reports as protected, first against the default list and
 * then against a list read from the machine's protected_files, and from which system version
 * sfc.dll can be loaded.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/sfc.h"
#include "platform/testkit/MachineFixture.h"

namespace {

class ProtectedFilesTest : public MachineFixture {};

TEST_F(ProtectedFilesTest, TheDefaultListHoldsTheCoreSystemFiles) {
  WriteHostFile("C:\\Windows\\System32\\kernel32.dll", "MZ");
  const struct {
    const char* path;
    bool protectedFile;
  } cases[] = {
      {"C:\\Windows\\system32\\kernel32.dll", true},
      {"c:\\WINDOWS\\SYSTEM32\\KERNEL32.DLL", true},
      {"C:\\Windows\\system32\\..\\explorer.exe", true},
      {"C:\\Windows\\system32\\drivers\\tcpip.sys", true},
      {"C:\\Windows\\system32\\mine.dll", false},
      {"C:\\kernel32.dll", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::SfcIsFileProtected(nullptr, c.path) != FALSE, c.protectedFile) << c.path;
    // A plain FALSE says little, so the last error is also read straight after the call that set
    // it.
    if (!c.protectedFile) {
      EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND) << c.path;
    }
  }
}

TEST_F(ProtectedFilesTest, TheMachinesListIsReadAndShortNamesReachIt) {
  WriteHostFile("C:\\Program Files\\Guarded App\\guard.exe", "MZ");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // ReloadMachine. The entry matches only if %ProgramFiles% is expanded and the \r dropped.
  std::ofstream(root_ + "/protected_files") << "# guarded\n%ProgramFiles%\\Guarded App\\guard.exe\r\n\n";
  ReloadMachine();
  EXPECT_TRUE(platform::SfcIsFileProtected(nullptr, "C:\\Program Files\\Guarded App\\guard.exe"));
  EXPECT_TRUE(platform::SfcIsFileProtected(nullptr, "C:\\PROGRA~1\\GUARDE~1\\guard.exe"));
  // The file does not name kernel32.dll, so the machine's list replaces the default one instead of
  // adding to it.
  EXPECT_FALSE(platform::SfcIsFileProtected(nullptr, "C:\\Windows\\system32\\kernel32.dll"));

  // The entry point is there from Windows 2000 on.
  WriteProfile("[system]\nos = 98\n");
  EXPECT_EQ(platform::LoadLibrary("sfc.dll"), nullptr);
  WriteProfile("[system]\nos = 2000\n");
  HMODULE sfc = platform::LoadLibrary("sfc.dll");
  ASSERT_NE(sfc, nullptr);
  EXPECT_NE(platform::GetProcAddress(sfc, "SfcIsFileProtected"), nullptr);
}

}  // namespace
