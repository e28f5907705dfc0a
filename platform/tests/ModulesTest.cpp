#include "platform/modules.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/errors.h"
#include "platform/program_folder.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/PlatformHooks.h"

namespace {

namespace fs = std::filesystem;

class ModulesTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    fs::create_directories(HostPath("C:\\Engine"));
    fs::copy_file(HW_PROBE_MODULE, HostPath("C:\\Engine\\libHwProbe.so"));
  }
};

TEST_F(ModulesTest, ModuleNamesMapToSharedObjects) {
  EXPECT_EQ(platform::ModuleFileName("Lurca.dll"), "libLurca.so");
  EXPECT_EQ(platform::ModuleFileName("QDRE.DLL"), "libQDRE.so");
  EXPECT_EQ(platform::ModuleFileName("C:\\Engine\\Probe"), "libProbe.so");
}

TEST_F(ModulesTest, LoadsByFullPathAndFindsEntries) {
  HMODULE module = platform::LoadLibrary("c:\\ENGINE\\HwProbe.dll");
  ASSERT_NE(module, nullptr);
  auto answer = reinterpret_cast<int (*)()>(platform::GetProcAddress(module, "HwProbeAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(platform::GetProcAddress(module, "Missing"), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(platform::FreeLibrary(module));
}

// The test program lies outside this machine's drives, so its own path is not found; a
// test may give it one.
TEST_F(ModulesTest, TheProgramPathIsTheOneATestSetElseFoundOnTheDrives) {
  std::string path = "unchanged";
  EXPECT_EQ(platform::GetModuleFileName(nullptr, path), 0u);
  EXPECT_EQ(platform::GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(path, "unchanged");

  platform::SetModuleFileName("D:\\Tools\\prog");
  EXPECT_EQ(platform::GetModuleFileName(nullptr, path), 13u);
  EXPECT_EQ(path, "D:\\Tools\\prog");
  platform::SetModuleFileName("");
  EXPECT_EQ(platform::GetModuleFileName(nullptr, path), 0u);
}

TEST_F(ModulesTest, TheProgramFolderIsThePathUpToItsLastBackslash) {
  EXPECT_EQ(platform::ProgramFolder(), "");  // outside every drive
  const struct {
    const char* program;
    const char* folder;
  } cases[] = {
      {"D:\\Tools\\prog", "D:\\Tools"},
      {"C:\\prog.exe", "C:"},
      {"prog.exe", ""},
  };
  for (const auto& c : cases) {
    platform::SetModuleFileName(c.program);
    EXPECT_EQ(platform::ProgramFolder(), c.folder) << c.program;
  }
  platform::SetModuleFileName("");
}

TEST_F(ModulesTest, RefusesWhatIsNotAFullPathToAModule) {
  WriteHostFile("C:\\Engine\\libJunk.so", "not a module");
  // A module others may write is never loaded, whatever it holds.
  fs::copy_file(HW_PROBE_MODULE, HostPath("C:\\Engine\\libShared.so"));
  fs::permissions(HostPath("C:\\Engine\\libShared.so"), fs::perms::group_write, fs::perm_options::add);
  const struct {
    const char* path;
    DWORD error;
  } cases[] = {
      {"HwProbe.dll", ERROR_MOD_NOT_FOUND},             // bare name: no search order
      {"Engine\\HwProbe.dll", ERROR_MOD_NOT_FOUND},     // relative
      {"C:\\Other\\HwProbe.dll", ERROR_MOD_NOT_FOUND},  // not in that folder
      {"C:\\Engine\\", ERROR_MOD_NOT_FOUND},
      {"C:\\Engine\\Junk.dll", ERROR_BAD_FORMAT},
      {"C:\\Engine\\Shared.dll", ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    platform::SetLastError(0);
    EXPECT_EQ(platform::LoadLibrary(c.path), nullptr) << c.path;
    EXPECT_EQ(platform::GetLastError(), c.error) << c.path;
  }
  EXPECT_FALSE(platform::FreeLibrary(nullptr));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ModulesTest, ErrorTextsOfTheModuleErrors) {
  std::string text;
  ASSERT_TRUE(platform::FormatSystemMessage(ERROR_MOD_NOT_FOUND, text));
  EXPECT_EQ(text, "The specified module could not be found.\r\n");
  ASSERT_TRUE(platform::FormatSystemMessage(ERROR_PROC_NOT_FOUND, text));
  EXPECT_EQ(text, "The specified procedure could not be found.\r\n");
}

}  // namespace
