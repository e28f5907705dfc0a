#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/job_file.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "remediation/Remediation.h"
#include "remediation/tests/RecordingContext.h"

namespace {

const RemWChar* W(const std::u16string& text) { return reinterpret_cast<const RemWChar*>(text.c_str()); }

std::string Text(const std::vector<RemWChar>& buffer) {
  std::size_t n = 0;
  while (n < buffer.size() && buffer[n] != 0) ++n;
  return platform::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), n));
}

class SystemExportsTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    RemInitialize();
  }
  void TearDown() override {
    RemShutdown();
    MachineFixture::TearDown();
  }
};

// Processes, through the fixture table only.

platform::FixtureProcess Proc(DWORD id, const std::string& image, std::vector<platform::FixtureThread> threads = {}) {
  platform::FixtureProcess p;
  p.id = id;
  p.image = image;
  p.threads = std::move(threads);
  return p;
}

std::vector<unsigned char> gAllocated;
bool gFailAllocation = false;
void* Allocate(void*, std::uint64_t bytes) {
  if (gFailAllocation) return nullptr;
  gAllocated.assign(bytes, 0xCC);
  return gAllocated.data();
}

TEST_F(SystemExportsTest, ProcessKillRefusesIdsThatNameNoSingleProcess) {
  platform::ProcessTable& table = UseProcessTable();
  table.Add(Proc(40, "C:\\Threats\\evil.exe"));
  table.Add(Proc(platform::GetCurrentProcessId(), "C:\\self.exe"));
  const struct {
    std::uint32_t pid;
    RemStatus status;
  } cases[] = {
      {platform::GetCurrentProcessId(), 36}, {0, 8}, {0xFFFFFFFFu, 8}, {0x80000000u, 8}, {41, 0} /* gone already */,
  };
  for (const auto& c : cases) {
    RemProcessKillParams p{c.pid};
    EXPECT_EQ(RemProcessKill(&p), c.status) << c.pid;
  }
  EXPECT_TRUE(table.Terminated().empty());
  RemProcessKillParams p{40};
  EXPECT_EQ(RemProcessKill(&p), 0u);
  ASSERT_EQ(table.Terminated(), std::vector<DWORD>{40});
  EXPECT_EQ(table.Events()[0].code, 0xFFFFFFFFu);
}

TEST_F(SystemExportsTest, ProcessSnapshotIsAscendingAndBoundedByTheAllocation) {
  platform::ProcessTable& table = UseProcessTable();
  table.Add(Proc(900, "C:\\b.exe"));
  table.Add(Proc(12, "C:\\a.exe"));
  table.Add(Proc(300, ""));  // no executable: an empty path
  MakeHostFolder("C:\\");
  WriteHostFile("C:\\a.exe", "MZ");
  WriteHostFile("C:\\b.exe", "MZ");
  void* buffer = nullptr;
  std::uint32_t count = 0;
  RemProcessSnapshotParams p{&buffer, &count, &Allocate};
  gFailAllocation = false;
  ASSERT_EQ(RemProcessSnapshot(&p), 0u);
  ASSERT_EQ(count, 3u);
  ASSERT_EQ(gAllocated.size(), 3u * 2052);
  const std::uint32_t expected[] = {12, 300, 900};
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint32_t id = 0;
    std::memcpy(&id, gAllocated.data() + i * 2052, 4);
    EXPECT_EQ(id, expected[i]);
  }
  std::vector<RemWChar> path(1024);
  std::memcpy(path.data(), gAllocated.data() + 4, 2048);
  EXPECT_TRUE(platform::EqualsNoCase(Text(path), "C:\\a.exe"));
  std::memcpy(path.data(), gAllocated.data() + 2052 + 4, 2048);
  EXPECT_EQ(Text(path), "");

  gFailAllocation = true;
  count = 0;
  EXPECT_EQ(RemProcessSnapshot(&p), 3u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(buffer, nullptr);
  gFailAllocation = false;
}

TEST_F(SystemExportsTest, SuspendAndResumeReachEveryThread) {
  platform::ProcessTable& table = UseProcessTable();
  table.Add(Proc(50, "C:\\e.exe", {{51, 0x1000}, {52, 0x2000}, {53, 0x3000}}));
  table.Add(Proc(60, "C:\\f.exe"));  // no threads to change
  RemProcessSuspendParams suspend{50};
  RemProcessResumeParams resume{50};
  EXPECT_EQ(RemProcessSuspend(&suspend), 0u);
  EXPECT_EQ(RemProcessResume(&resume), 0u);
  int suspensions = 0;
  int resumptions = 0;
  for (const platform::ProcessEvent& e : table.Events()) {
    suspensions += e.kind == platform::ProcessEventKind::SuspendThread;
    resumptions += e.kind == platform::ProcessEventKind::ResumeThread;
  }
  EXPECT_EQ(suspensions, 3);
  EXPECT_EQ(resumptions, 3);
  RemProcessSuspendParams none{60};
  EXPECT_EQ(RemProcessSuspend(&none), 36u);
  RemProcessResumeParams self{platform::GetCurrentProcessId()};
  EXPECT_EQ(RemProcessResume(&self), 36u);
  std::uint32_t wow64 = 7;
  RemProcessIsRunningAsWow64Params w{&wow64};
  EXPECT_EQ(RemProcessIsRunningAsWow64(&w), 0u);
  EXPECT_EQ(wow64, 0u);
}

// Registry.

TEST_F(SystemExportsTest, KeyPathFormsAndABareHive) {
  ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Acme]\n"
                                "\"Big\"=hex(5):00,00,00,01\n\"Name\"=\"x\"\n"),
            ERROR_SUCCESS);
  for (const char* form : {"HKLM\\SOFTWARE\\Acme", "\\HKEY_LOCAL_MACHINE\\software\\acme"}) {
    const std::u16string key = Utf16(form);
    std::uint32_t subkeys = 9;
    std::uint32_t values = 0;
    RemRegistryKeyQueryInfoParams p{W(key), &subkeys, &values};
    EXPECT_EQ(RemRegistryKeyQueryInfo(&p), 0u) << form;
    EXPECT_EQ(values, 2u) << form;
    EXPECT_EQ(subkeys, 0u) << form;
  }
  // A big-endian DWORD is outside the table: type 0.
  const std::u16string acme = Utf16("HKLM\\SOFTWARE\\Acme");
  const std::u16string big = Utf16("Big");
  std::uint32_t type = 99;
  RemRegistryValueGetParams get{W(acme), W(big), nullptr, nullptr, &type};
  EXPECT_EQ(RemRegistryValueGet(&get), 0u);
  EXPECT_EQ(type, 0u);

  const std::u16string hive = Utf16("HKEY_LOCAL_MACHINE");
  std::uint32_t count = 5;
  RemRegistryGetUserKeyCountParams countParams{W(hive), &count};
  EXPECT_EQ(RemRegistryGetUserKeyCount(&countParams), 36u);
  RemRegistryKeyCreateParams create{W(hive)};
  EXPECT_EQ(RemRegistryKeyCreate(&create), 36u);
  RemRegistryKeyDeleteParams del{W(hive)};
  EXPECT_EQ(RemRegistryKeyDelete(&del), 36u);
  RemRegistryKeyQueryInfoParams info{W(hive), nullptr, nullptr};
  EXPECT_EQ(RemRegistryKeyQueryInfo(&info), 36u);
}

TEST_F(SystemExportsTest, ClassesKeysReachEveryLocationInTextOrder) {
  // The machine's own user has a class hive of its own; two more are loaded.
  const std::string own = platform::CurrentUserSid() + "_Classes";
  ASSERT_EQ(platform::RegImport("Windows Registry Editor Version 5.00\n\n[HKEY_USERS\\" + own +
                                "]\n[HKEY_USERS\\S-1-5-21-1_Classes]\n[HKEY_USERS\\S-1-5-21-2_Classes]\n"),
            ERROR_SUCCESS);
  const std::u16string key = Utf16("HKCR\\CLSID\\{X}");
  std::uint32_t count = 0;
  RemRegistryGetUserKeyCountParams countParams{W(key), &count};
  ASSERT_EQ(RemRegistryGetUserKeyCount(&countParams), 0u);
  ASSERT_EQ(count, 4u);
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    RemRegistryGetUserKeyParams p{W(key), i, nullptr, &size};
    ASSERT_EQ(RemRegistryGetUserKey(&p), 41u);
    std::vector<RemWChar> buffer(size);
    p.buffer = buffer.data();
    ASSERT_EQ(RemRegistryGetUserKey(&p), 0u);
    EXPECT_EQ(size + 1, buffer.size());
    names.push_back(Text(buffer));
  }
  // In the order of the key texts, each with its short hive name.
  std::vector<std::string> expected{"HKU\\S-1-5-21-1_Classes\\CLSID\\{X}", "HKU\\S-1-5-21-2_Classes\\CLSID\\{X}",
                                    "HKU\\" + own + "\\CLSID\\{X}", "HKLM\\Software\\Classes\\CLSID\\{X}"};
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return a.substr(a.find('\\') + 1) < b.substr(b.find('\\') + 1);
  });
  EXPECT_EQ(names, expected);
  RemRegistryGetUserKeyParams past{W(key), 4, nullptr, &count};
  EXPECT_EQ(RemRegistryGetUserKey(&past), 8u);

  // A value set on the classes key lands in every location.
  const std::u16string name = Utf16("InprocServer32");
  const std::vector<std::uint8_t> data = platform::Utf8ToUtf16Le("C:\\x.dll", true);
  RemRegistryValueSetParams set{W(key), W(name), REM_REG_SZ, data.data(), static_cast<std::uint32_t>(data.size())};
  ASSERT_EQ(RemRegistryValueSet(&set), 0u);
  for (const char* location : {"HKU\\S-1-5-21-2_Classes\\CLSID\\{X}", "HKLM\\Software\\Classes\\CLSID\\{X}"}) {
    const std::u16string where = Utf16(location);
    std::uint32_t size = 0;
    RemRegistryValueGetParams get{W(where), W(name), nullptr, &size, nullptr};
    EXPECT_EQ(RemRegistryValueGet(&get), 41u) << location;
    EXPECT_EQ(size, data.size()) << location;
  }
  RemRegistryTreeDeleteParams tree{W(key)};
  EXPECT_EQ(RemRegistryTreeDelete(&tree), 0u);
  RemRegistryKeyQueryInfoParams info{W(Utf16("HKLM\\Software\\Classes\\CLSID\\{X}")), nullptr, nullptr};
  const std::u16string gone = Utf16("HKLM\\Software\\Classes\\CLSID\\{X}");
  info.keyPath = W(gone);
  EXPECT_EQ(RemRegistryKeyQueryInfo(&info), 36u);
}

TEST_F(SystemExportsTest, ValuesOfTheWrongShapeAreRefusedBeforeAnythingIsWritten) {
  const std::u16string key = Utf16("HKLM\\SOFTWARE\\Shape");
  const std::u16string name = Utf16("V");
  const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const struct {
    std::uint32_t type;
    const void* data;
    std::uint32_t size;
    RemStatus status;
  } cases[] = {
      {REM_REG_BINARY, nullptr, 4, 8}, {REM_REG_DWORD, bytes, 3, 8}, {REM_REG_DWORD, bytes, 8, 8},
      {REM_REG_QWORD, bytes, 4, 8},    {REM_REG_QWORD, bytes, 8, 0}, {REM_REG_BINARY, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    RemRegistryValueSetParams set{W(key), W(name), c.type, c.data, c.size};
    EXPECT_EQ(RemRegistryValueSet(&set), c.status) << c.type << " " << c.size;
  }
  // The value names: a null buffer asks for the longest name.
  std::uint32_t size = 0;
  RemRegistryEnumValueParams names{W(key), 0, nullptr, &size};
  EXPECT_EQ(RemRegistryEnumValue(&names), 41u);
  EXPECT_EQ(size, 2u);
  RemRegistryValueDeleteParams gone{W(key), W(Utf16("Missing"))};
  const std::u16string missing = Utf16("Missing");
  gone.valueName = W(missing);
  EXPECT_EQ(RemRegistryValueDelete(&gone), 36u);
  const std::u16string nowhere = Utf16("HKLM\\SOFTWARE\\Nowhere");
  RemRegistryKeyDeleteParams del{W(nowhere)};
  EXPECT_EQ(RemRegistryKeyDelete(&del), 0u);
}

// Services, programs and jobs.

TEST_F(SystemExportsTest, ServiceOperationsTolerateWhatTheirTableSays) {
  AddService("Running", "running");
  AddService("Stopped", "stopped");
  using Op = RemStatus (*)(const RemServiceParams*);
  const struct {
    const char* name;
    Op op;
    const char* service;
    RemStatus status;
  } cases[] = {
      {"stop missing", &RemServiceStop, "Missing", 0},       {"delete missing", &RemServiceDelete, "Missing", 0},
      {"disable missing", &RemServiceDisable, "Missing", 0}, {"pause missing", &RemServicePause, "Missing", 0},
      {"enable missing", &RemServiceEnable, "Missing", 36},  {"start missing", &RemServiceStart, "Missing", 36},
      {"resume missing", &RemServiceResume, "Missing", 36},  {"start running", &RemServiceStart, "Running", 0},
      {"stop stopped", &RemServiceStop, "Stopped", 0},       {"resume stopped", &RemServiceResume, "Stopped", 36},
      {"pause running", &RemServicePause, "Running", 0},     {"resume paused", &RemServiceResume, "Running", 0},
      {"disable stopped", &RemServiceDisable, "Stopped", 0}, {"start disabled", &RemServiceStart, "Stopped", 36},
      {"enable stopped", &RemServiceEnable, "Stopped", 0},   {"start enabled", &RemServiceStart, "Stopped", 0},
  };
  for (const auto& c : cases) {
    const std::u16string name = Utf16(c.service);
    RemServiceParams p{W(name)};
    EXPECT_EQ(c.op(&p), c.status) << c.name;
  }
  const std::u16string running = Utf16("Running");
  std::uint32_t state = 99;
  RemServiceQueryStatusParams query{W(running), &state};
  EXPECT_EQ(RemServiceQueryStatus(&query), 0u);
  EXPECT_EQ(state, static_cast<std::uint32_t>(REM_SERVICE_RUNNING));
}

TEST_F(SystemExportsTest, ExecWaitsAsAskedAndGivesTheExitCode) {
  WriteHostFile("C:\\Tests\\code.exe", "#!/bin/sh\nexit \"$1\"\n");
  WriteHostFile("C:\\Tests\\long.exe", "#!/bin/sh\nsleep 1\n");
  ::chmod(HostPath("C:\\Tests\\code.exe").c_str(), 0755);
  ::chmod(HostPath("C:\\Tests\\long.exe").c_str(), 0755);
  const struct {
    const char* commandLine;
    std::uint32_t wait;
    RemStatus status;
    std::uint32_t exitCode;  // 1234: left alone
  } cases[] = {
      {"C:\\Tests\\code.exe 5", 0, 0, 1234},
      {"C:\\Tests\\code.exe 3", REM_WAIT_FOREVER, 0, 3},
      {"C:\\Tests\\long.exe", 100, 43, 1234},
      {"C:\\Tests\\missing.exe", REM_WAIT_FOREVER, 36, 1234},
  };
  for (const auto& c : cases) {
    const std::u16string line = Utf16(c.commandLine);
    std::uint32_t exitCode = 1234;
    RemSystemExecParams p{W(line), c.wait, &exitCode};
    EXPECT_EQ(RemSystemExec(&p), c.status) << c.commandLine;
    EXPECT_EQ(exitCode, c.exitCode) << c.commandLine;
  }
}

TEST_F(SystemExportsTest, ScheduledJobsComeAsRecordsWithTheirCommandsBehind) {
  std::uint32_t size = 77;
  std::uint32_t count = 9;
  RemSystemGetScheduledJobsEnumParams p{nullptr, &size, &count};
  EXPECT_EQ(RemSystemGetScheduledJobsEnum(&p), 41u);
  EXPECT_EQ(size, 0u);
  std::vector<unsigned char> empty(8);
  p.buffer = empty.data();
  EXPECT_EQ(RemSystemGetScheduledJobsEnum(&p), 0u);
  EXPECT_EQ(count, 0u);

  JobFile job;
  job.application = "C:\\evil.exe";
  job.parameters = "-x";
  AddScheduledJob("At7.job", job);
  p.buffer = nullptr;
  EXPECT_EQ(RemSystemGetScheduledJobsEnum(&p), 41u);
  EXPECT_EQ(size, sizeof(RemScheduledJobRecord) + (std::string("C:\\evil.exe -x").size() + 1) * 2);
  static_assert(sizeof(RemScheduledJobRecord) == 24);
  std::vector<std::uint64_t> buffer((size + 7) / 8);
  p.buffer = buffer.data();
  ASSERT_EQ(RemSystemGetScheduledJobsEnum(&p), 0u);
  ASSERT_EQ(count, 1u);
  const auto* record = static_cast<const RemScheduledJobRecord*>(p.buffer);
  EXPECT_EQ(record->jobId, 7u);
  const std::u16string command(reinterpret_cast<const char16_t*>(record->command));
  EXPECT_EQ(platform::Utf16ToUtf8(command), "C:\\evil.exe -x");

  RemSystemDeleteScheduledJobParams zero{0};
  EXPECT_EQ(RemSystemDeleteScheduledJob(&zero), 8u);
  RemSystemDeleteScheduledJobParams other{8};
  EXPECT_EQ(RemSystemDeleteScheduledJob(&other), 36u);
  RemSystemDeleteScheduledJobParams seven{7};
  EXPECT_EQ(RemSystemDeleteScheduledJob(&seven), 0u);
}

}  // namespace
