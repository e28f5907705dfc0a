// The whole road: the engine cleans a threat defined with "derivatives 1", the stand-in
// core sweeps its load points through this library (asking the engine for a backup before
// each removal), and a restore of the quarantine brings back what was backed up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/common/tests/EngineLogReset.h"
#include "include/Qdte.h"
#include "engine/common/CommonTrace.h"
#include "include/LurcaEvents.h"
#include "outside/lurca/tests/LurcaTestKit.h"
#include "platform/errors.h"
#include "platform/job_file.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"

namespace {

using ::testing::HasSubstr;
namespace kit = lurca::testkit;

const std::string kEvil = "C:\\Threats\\evil.exe";
constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kServiceKey = "SYSTEM\\CurrentControlSet\\Services\\EvilSvc";

std::mutex gLogMutex;
std::vector<std::string> gLog;

QDFW_BOOL CatchLine(const char*, int32_t, const char* line) {
  std::lock_guard lock(gLogMutex);
  gLog.emplace_back(line != nullptr ? line : "");
  return 1;
}

// A key's values, each as name, type and bytes.
std::vector<std::string> Values(const char* keyPath) {
  std::vector<std::string> values;
  HKEY key = nullptr;
  if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD i = 0;; ++i) {
    std::string name;
    BYTE data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (platform::RegEnumValue(key, i, name, 256, &type, data, &size) != ERROR_SUCCESS) break;
    values.push_back(name + "|" + std::to_string(type) + "|" + std::string(reinterpret_cast<char*>(data), size));
  }
  platform::RegCloseKey(key);
  return values;
}

class SweepThroughEngineTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    setenv("HARROWIND_MACHINE", root_.c_str(), 1);
    ResetEngineLog();
    MakeProfileFolders();
    std::filesystem::create_directories(HostPath("C:\\Engine"));
    std::filesystem::copy_file(LURCA_LIBRARY, HostPath("C:\\Engine\\libLurca.so"));
    std::filesystem::copy_file(REMEDIATION_LIBRARY, HostPath("C:\\Engine\\libremediation.so"));
    lurca::DefinitionSet set = kit::SampleDefinitions();
    set.threats[kit::kHashedThreat].derivatives = true;
    kit::WriteDefinitionsFolder(HostPath("C:\\Engine"), set);
  }
  void TearDown() override {
    QdfwSetLoggerCallbackA(nullptr);
    QdfwCloseDuviroDigine();
    ResetEngineLog();
    MachineFixture::TearDown();
  }
};

TEST_F(SweepThroughEngineTest, TheSweepRemovesLoadPointsAndTheQuarantineGivesThemBack) {
  WriteHostFile(kEvil, kit::kHashedContent);
  ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" + std::string(kRunKey) +
                                "]\n\"Keep\"=\"C:\\\\good.exe\"\n\"Evil\"=\"C:\\\\Threats\\\\evil.exe\"\n"),
            ERROR_SUCCESS);
  AddService("EvilSvc", "stopped", kEvil);
  // A task naming the file: a load point only the core's sweep looks at.
  ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SchedulingAgent]\n"
                                "\"TasksFolder\"=\"C:\\\\Windows\\\\Tasks\"\n"),
            ERROR_SUCCESS);
  JobFile job;
  job.application = kEvil;
  AddScheduledJob("Evil.job", job);
  const std::string task = ReadHostFile("C:\\Windows\\Tasks\\Evil.job");
  std::string system;
  ASSERT_NE(platform::GetSystemDirectory(system), 0u);
  const std::string hosts = system + "\\drivers\\etc\\hosts";
  WriteHostFile(hosts, "127.0.0.1 localhost\n127.0.0.1 bad # " + kEvil + "\n");
  const std::vector<std::string> runBefore = Values(kRunKey);
  const std::vector<std::string> serviceBefore = Values(kServiceKey);
  ASSERT_EQ(runBefore.size(), 2u);
  ASSERT_FALSE(serviceBefore.empty());

  gLog.clear();
  QdfwSetLoggerCallbackA(&CatchLine);
  ASSERT_NE(QdfwOpenDuviroDigineA("C:\\Engine", "C:\\Quarantine"), FALSE) << platform::GetLastError();
  ASSERT_TRUE(QdfwResetScanOptions());
  for (QdfwScanOption option : {QDFW_SCAN_ALL_LOCAL_DRIVES, QDFW_SCAN_COOKIES, QDFW_SCAN_PROCESSES, QDFW_SCAN_REGISTRY,
                                QDFW_SUSPEND_ACTIVE_THREATS, QDFW_SCAN_COMMON_TACTICS, QDFW_SCAN_MBR}) {
    ASSERT_TRUE(QdfwSetScanOption(option, FALSE));
  }
  ASSERT_TRUE(QdfwAddPathToScanA("C:\\Threats"));
  ASSERT_EQ(QdfwRunScanner(), QDFW_SCANNING_SUCCESS);
  ASSERT_TRUE(QdfwAddThreatCategoryActionA("default", 3));  // quarantine
  ASSERT_EQ(QdfwRunCleanerW(nullptr), QDFW_CLEANING_SUCCESS);

  EXPECT_FALSE(HostFileExists(kEvil));
  EXPECT_EQ(Values(kRunKey).size(), 1u);
  EXPECT_TRUE(Values(kServiceKey).empty());
  EXPECT_EQ(ReadHostFile(hosts), "127.0.0.1 localhost\n");
  std::string log;
  {
    std::lock_guard lock(gLogMutex);
    for (const std::string& line : gLog) log += line + "\n";
  }
  // The engine's own cleaning takes the Run value, the service and the hosts line before
  // it asks the core; the core's sweep takes the task, after a backup.
  EXPECT_THAT(log, HasSubstr("derivative event 68: file C:\\WINDOWS\\TASKS\\Evil.job, removed = 1"));
  EXPECT_FALSE(HostFileExists("C:\\Windows\\Tasks\\Evil.job"));

  char id[64] = {};
  ASSERT_TRUE(QdfwQueryQuarantineIDA(id, sizeof id));
  ASSERT_TRUE(QdfwUnquarantineThreatA(id, nullptr)) << platform::GetLastError();
  EXPECT_EQ(ReadHostFile(kEvil), kit::kHashedContent);
  EXPECT_EQ(Values(kRunKey), runBefore);
  std::vector<std::string> serviceAfter = Values(kServiceKey);
  std::sort(serviceAfter.begin(), serviceAfter.end());
  std::vector<std::string> serviceSorted = serviceBefore;
  std::sort(serviceSorted.begin(), serviceSorted.end());
  EXPECT_EQ(serviceAfter, serviceSorted);
  EXPECT_EQ(ReadHostFile("C:\\Windows\\Tasks\\Evil.job"), task);
  // The quarantine keeps no line fixes: the hosts line stays gone.
  EXPECT_EQ(ReadHostFile(hosts), "127.0.0.1 localhost\n");
}

}  // namespace
