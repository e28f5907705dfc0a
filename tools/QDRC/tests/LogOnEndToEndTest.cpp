// The next log-on end to end: the engine, opened through its exports with the stand-in
// core, cannot delete a threat's Run value and leaves the repair to the registry cleaner;
// QDRC.exe, run as a child on the machine, makes it and clears its own traces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "include/LurcaEvents.h"
#include "include/Qdte.h"
#include "outside/lurca/tests/LurcaTestKit.h"
#include "platform/errors.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/testkit/PlatformHooks.h"
#include "tools/testkit/RunProgram.h"

namespace {

using ::testing::HasSubstr;
namespace kit = lurca::testkit;

constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kFixFile = "C:\\Windows\\system32\\QDRC.dat";

bool ValueExists(const char* key, const char* name) {
  HKEY opened = nullptr;
  if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  const LONG rc = platform::RegQueryValueEx(opened, name, nullptr, nullptr, &size);
  platform::RegCloseKey(opened);
  return rc == ERROR_SUCCESS;
}

class LogOnEndToEndTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ResetEngineLog();
    MakeProfileFolders();
    lurca::DefinitionSet set = kit::SampleDefinitions();
    lurca::AddTraceKey(set, LURCA_TRACE_REGISTRY,
                       "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNUPDATER",
                       kit::kHashedThreat, 0);
    kit::WriteDefinitionsFolder(HostPath("C:\\Engine"), set);
    WriteHostFile("C:\\Engine\\qscnr.vdx", std::string("HKEY_LOCAL_MACHINE\\") + kRunKey + "\r\n");
    std::filesystem::copy_file(LURCA_LIBRARY, HostPath("C:\\Engine\\libLurca.so"));
    // The host runs from C:\Prog, where the registry cleaner is installed beside it.
    WriteHostFile("C:\\Prog\\QDRC.exe", "MZ");
    platform::SetCommandLine("\"C:\\Prog\\HarrowindScanSvc.exe\"");
    UseProcessTable();
    ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\" +
                                  std::string(kRunKey) +
                                  "]\r\n\"Updater\"=\"C:\\\\Hidden\\\\evil.exe\"\r\n"
                                  "\"Keep\"=\"C:\\\\good.exe\"\r\n"),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    QdfwCloseDuviroDigine();
    ResetEngineLog();
    unsetenv("HARROWIND_MACHINE");
    MachineFixture::TearDown();
  }

  static std::string Document() {
    const uint32_t size = QdfwGetScannerResultsSizeA();
    std::vector<char> text(size + 1u, '\0');
    if (size == 0 || !QdfwGetScannerResultsA(text.data(), size + 1u)) return {};
    return std::string(text.data());
  }

  std::string RunProgram() const {
    const ProgramRun run = RunProgramOnMachine(QDRC_PROGRAM, root_);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.output;
  }
};

TEST_F(LogOnEndToEndTest, ARunValueTheEngineCouldNotDeleteGoesAtTheNextLogOn) {
  ASSERT_NE(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine"), FALSE) << platform::GetLastError();
  ASSERT_TRUE(QdfwResetScanOptions());
  for (QdfwScanOption option : {QDFW_SCAN_ALL_LOCAL_DRIVES, QDFW_SCAN_COOKIES, QDFW_SCAN_PROCESSES,
                                QDFW_SUSPEND_ACTIVE_THREATS, QDFW_SCAN_COMMON_TACTICS, QDFW_SCAN_MBR}) {
    ASSERT_TRUE(QdfwSetScanOption(option, FALSE));
  }
  ASSERT_TRUE(QdfwSetScanOption(QDFW_SCAN_REGISTRY, TRUE));
  ASSERT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);
  const std::string document = Document();
  ASSERT_THAT(document, HasSubstr("Updater"));

  // The value cannot be deleted while the threat runs.
  InjectFault("RegDeleteValue", "", ERROR_ACCESS_DENIED);
  ASSERT_TRUE(QdfwAddThreatCategoryActionA("default", 3));
  EXPECT_EQ(QdfwRunCleanerA(document.c_str()), QDFW_CLEANING_REBOOT_NEEDED);
  QdfwCloseDuviroDigine();

  EXPECT_TRUE(ValueExists(kRunKey, "Updater"));
  EXPECT_TRUE(ValueExists(kRunKey, "QDRegRebootCleaner"));
  EXPECT_THAT(ReadHostFile(kFixFile), HasSubstr("valueName=Updater\r\n"));

  EXPECT_EQ(RunProgram(), "");
  EXPECT_FALSE(ValueExists(kRunKey, "Updater"));
  EXPECT_FALSE(ValueExists(kRunKey, "QDRegRebootCleaner"));
  EXPECT_TRUE(ValueExists(kRunKey, "Keep"));
  EXPECT_FALSE(HostFileExists(kFixFile));
}

}  // namespace
