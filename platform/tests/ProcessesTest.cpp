#include <gtest/gtest.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/modules.h"
#include "platform/native.h"
#include "platform/processes.h"
#include "platform/security.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace {

using platform::FixtureModule;
using platform::FixtureProcess;
using platform::FixtureThread;

std::string Text(const WCHAR* wide) { return platform::Utf16ToUtf8(std::u16string_view(wide)); }

std::uint32_t U32(const std::vector<BYTE>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

std::uint64_t U64(const std::vector<BYTE>& b, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

class ProcessesTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    table_ = &UseProcessTable();
    table_->Add(FixtureProcess{0, 0, 0, "", {}, {}, {}, false, false});
    table_->Add(FixtureProcess{4, 0, 10, "", {}, {{8, 0}}, {}, false, true});
    FixtureProcess shell{100, 4, 100, "C:\\Windows\\explorer.exe", {}, {{101, 0x401000}}, {}, false, false};
    table_->Add(shell);
    FixtureProcess app{200, 100, 200, "", {}, {{201, 0x10001000}, {202, 0x20002000}}, {}, false, false};
    app.modules = {{"C:\\Program Files\\App\\app.exe", 0x10000000, 0x8000, 0x10001000},
                   {"C:\\Windows\\system32\\kernel32.dll", 0x7C800000, 0xF6000, 0x7C80B000}};
    app.memory = {{0x10000000, {'M', 'Z', 1, 2}}, {0x10000004, {3, 4}}, {0x10000100, {9}}};
    table_->Add(app);
  }

  platform::ProcessTable* table_ = nullptr;
};

TEST_F(ProcessesTest, SnapshotListsTheTableWithNamesAsTheFamilyGivesThem) {
  HANDLE snapshot = platform::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::vector<std::pair<DWORD, DWORD>> seen;
  std::vector<std::string> names;
  for (BOOL ok = platform::Process32FirstW(snapshot, &entry); ok; ok = platform::Process32NextW(snapshot, &entry)) {
    seen.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
    names.push_back(Text(entry.szExeFile));
  }
  EXPECT_EQ(platform::GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_EQ(seen, (std::vector<std::pair<DWORD, DWORD>>{{0, 0}, {4, 0}, {100, 4}, {200, 100}}));
  EXPECT_EQ(names, (std::vector<std::string>{"", "", "explorer.exe", "app.exe"}));

  PROCESSENTRY32 wrong{};
  wrong.dwSize = sizeof(PROCESSENTRY32W);
  EXPECT_FALSE(platform::Process32First(snapshot, &wrong));
  EXPECT_EQ(platform::GetLastError(), ERROR_BAD_LENGTH);
  EXPECT_TRUE(platform::CloseHandle(snapshot));

  // Windows 98 names the executable by its path, in the ANSI record.
  WriteProfile("[system]\nos = 98\n");
  snapshot = platform::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 ansi{};
  ansi.dwSize = sizeof ansi;
  ASSERT_TRUE(platform::Process32First(snapshot, &ansi));
  ASSERT_TRUE(platform::Process32Next(snapshot, &ansi));
  ASSERT_TRUE(platform::Process32Next(snapshot, &ansi));
  EXPECT_STREQ(ansi.szExeFile, "C:\\Windows\\explorer.exe");
  platform::CloseHandle(snapshot);
}

TEST_F(ProcessesTest, ModuleRoutesGiveTheModulesInOrder) {
  HANDLE snapshot = platform::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 200);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  MODULEENTRY32W module{};
  module.dwSize = sizeof module;
  ASSERT_TRUE(platform::Module32FirstW(snapshot, &module));
  EXPECT_EQ(Text(module.szExePath), "C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(Text(module.szModule), "app.exe");
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(module.modBaseAddr), 0x10000000u);
  EXPECT_EQ(module.modBaseSize, 0x8000u);
  EXPECT_EQ(module.th32ProcessID, 200u);
  ASSERT_TRUE(platform::Module32NextW(snapshot, &module));
  EXPECT_EQ(Text(module.szModule), "kernel32.dll");
  EXPECT_FALSE(platform::Module32NextW(snapshot, &module));
  platform::CloseHandle(snapshot);

  HANDLE process = platform::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 200);
  ASSERT_NE(process, nullptr);
  HMODULE one[1] = {};
  DWORD needed = 0;
  ASSERT_TRUE(platform::EnumProcessModules(process, one, sizeof one, &needed));
  EXPECT_EQ(needed, 2 * sizeof(HMODULE));  // the whole list, whatever fitted
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(one[0]), 0x10000000u);
  std::string path;
  EXPECT_EQ(platform::GetModuleFileNameEx(process, nullptr, path, MAX_PATH), 28u);
  EXPECT_EQ(path, "C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(platform::GetModuleFileNameEx(process, one[0], path, 8), 7u);  // cut to the buffer
  EXPECT_EQ(path, "C:\\Prog");
  MODULEINFO info{};
  ASSERT_TRUE(platform::GetModuleInformation(process, reinterpret_cast<HMODULE>(std::uintptr_t{0x7C800000}), &info,
                                             sizeof info));
  EXPECT_EQ(info.SizeOfImage, 0xF6000u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(info.EntryPoint), 0x7C80B000u);
  EXPECT_EQ(platform::GetModuleFileNameEx(process, reinterpret_cast<HMODULE>(std::uintptr_t{0x1234}), path, 260), 0u);
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
  platform::CloseHandle(process);

  // A process listed without modules has its executable as its one module.
  process = platform::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 100);
  ASSERT_TRUE(platform::EnumProcessModules(process, one, sizeof one, &needed));
  EXPECT_EQ(needed, sizeof(HMODULE));
  EXPECT_GT(platform::GetModuleFileNameEx(process, one[0], path, MAX_PATH), 0u);
  EXPECT_EQ(path, "C:\\Windows\\explorer.exe");
  platform::CloseHandle(process);
}

TEST_F(ProcessesTest, EnumProcessesFillsWhatFits) {
  DWORD ids[3] = {};
  DWORD returned = 0;
  ASSERT_TRUE(platform::EnumProcesses(ids, sizeof ids, &returned));
  EXPECT_EQ(returned, sizeof ids);  // full: there may be more
  DWORD all[8] = {};
  ASSERT_TRUE(platform::EnumProcesses(all, sizeof all, &returned));
  EXPECT_EQ(returned, 4 * sizeof(DWORD));
  EXPECT_EQ(std::vector<DWORD>(all, all + 4), (std::vector<DWORD>{0, 4, 100, 200}));
}

TEST_F(ProcessesTest, AccessFollowsTheFlagsAndTheDebugPrivilege) {
  FixtureProcess guarded{300, 100, 300, "C:\\guarded.exe", {}, {}, {}, true, false};
  table_->Add(guarded);
  EXPECT_EQ(platform::OpenProcess(PROCESS_TERMINATE, FALSE, 300), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(platform::OpenProcess(PROCESS_TERMINATE, FALSE, 999), nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);

  // The creation time stays readable through limited query access.
  HANDLE limited = platform::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 300);
  ASSERT_NE(limited, nullptr);
  FILETIME created{};
  ASSERT_TRUE(platform::GetProcessTimes(limited, &created, nullptr, nullptr, nullptr));
  EXPECT_EQ(created.dwLowDateTime, 300u);
  EXPECT_FALSE(platform::TerminateProcess(limited, 1));  // the handle lacks terminate access
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  platform::CloseHandle(limited);

  HANDLE token = nullptr;
  ASSERT_TRUE(platform::OpenProcessToken(platform::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  TOKEN_PRIVILEGES enable{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
  ASSERT_TRUE(platform::LookupPrivilegeValue("", SE_DEBUG_NAME, &enable.Privileges[0].Luid));
  TOKEN_PRIVILEGES previous{};
  DWORD length = 0;
  ASSERT_TRUE(platform::AdjustTokenPrivileges(token, FALSE, &enable, sizeof previous, &previous, &length));
  EXPECT_EQ(platform::GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(previous.PrivilegeCount, 1u);
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u);
  HANDLE opened = platform::OpenProcess(PROCESS_TERMINATE, FALSE, 300);
  EXPECT_NE(opened, nullptr);
  platform::CloseHandle(opened);

  // A protected process refuses even then.
  table_->Add(FixtureProcess{301, 100, 301, "C:\\csrss.exe", {}, {}, {}, false, true});
  EXPECT_EQ(platform::OpenProcess(PROCESS_TERMINATE, FALSE, 301), nullptr);

  // Restoring the previous state closes the door again.
  ASSERT_TRUE(platform::AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr));
  EXPECT_EQ(platform::OpenProcess(PROCESS_TERMINATE, FALSE, 300), nullptr);

  // Without the privilege held, enabling it is not assigned.
  platform::SetPrivilegeHeld(SE_DEBUG_NAME, false);
  ASSERT_TRUE(platform::AdjustTokenPrivileges(token, FALSE, &enable, 0, nullptr, nullptr));
  EXPECT_EQ(platform::GetLastError(), ERROR_NOT_ALL_ASSIGNED);
  EXPECT_FALSE(platform::IsPrivilegeEnabled(SE_DEBUG_NAME));
  platform::CloseHandle(token);

  HANDLE threadToken = nullptr;
  EXPECT_FALSE(platform::OpenThreadToken(platform::GetCurrentThread(), TOKEN_QUERY, FALSE, &threadToken));
  EXPECT_EQ(platform::GetLastError(), ERROR_NO_TOKEN);
}

TEST_F(ProcessesTest, MemoryReadsStopAtTheFirstGap) {
  HANDLE process = platform::OpenProcess(PROCESS_VM_READ, FALSE, 200);
  ASSERT_NE(process, nullptr);
  BYTE buffer[8] = {};
  std::size_t read = 0;
  ASSERT_TRUE(platform::ReadProcessMemory(process, reinterpret_cast<const void*>(0x10000000), buffer, 6, &read));
  EXPECT_EQ(read, 6u);
  EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 6), (std::vector<BYTE>{'M', 'Z', 1, 2, 3, 4}));
  EXPECT_FALSE(platform::ReadProcessMemory(process, reinterpret_cast<const void*>(0x10000002), buffer, 8, &read));
  EXPECT_EQ(platform::GetLastError(), ERROR_PARTIAL_COPY);
  EXPECT_EQ(read, 4u);
  EXPECT_FALSE(platform::ReadProcessMemory(process, reinterpret_cast<const void*>(0x20000000), buffer, 1, &read));
  EXPECT_EQ(read, 0u);
  platform::CloseHandle(process);
}

TEST_F(ProcessesTest, TerminationIsRecordedAndAStaleHandleMissesANewProcess) {
  HANDLE first = platform::OpenProcess(PROCESS_TERMINATE, FALSE, 200);
  HANDLE second = platform::OpenProcess(PROCESS_TERMINATE, FALSE, 100);
  ASSERT_TRUE(platform::TerminateProcess(first, 7));
  ASSERT_TRUE(platform::TerminateProcess(second, 0xFFFFFFFF));
  EXPECT_EQ(table_->Terminated(), (std::vector<DWORD>{200, 100}));
  EXPECT_EQ(table_->Events()[0].code, 7u);
  EXPECT_FALSE(table_->Contains(200));

  // Id 200 is taken again by a newer process: the old handle does not reach it.
  table_->Add(FixtureProcess{200, 4, 500, "C:\\new.exe", {}, {}, {}, false, false});
  EXPECT_FALSE(platform::TerminateProcess(first, 0));
  EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(table_->Contains(200));
  platform::CloseHandle(first);
  platform::CloseHandle(second);
}

TEST_F(ProcessesTest, NativeProcessListHasTheGivenLayout) {
  namespace L = native_list;
  ULONG needed = 0;
  BYTE small[16];
  EXPECT_EQ(platform::ZwQuerySystemInformation(SystemProcessInformation, small, sizeof small, &needed),
            STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(needed, 4 * L::kThreads + 4 * L::kThreadRecordSize);
  EXPECT_EQ(platform::ZwQuerySystemInformation(3, small, sizeof small, &needed), STATUS_INVALID_INFO_CLASS);

  std::vector<BYTE> list(needed);
  ULONG returned = 0;
  ASSERT_EQ(platform::ZwQuerySystemInformation(SystemProcessInformation, list.data(), needed, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, needed);
  struct Seen {
    DWORD id, parent, threads;
    std::uint64_t created;
    std::vector<DWORD> tids;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  std::size_t at = 0;
  for (;;) {
    Seen s{U32(list, at + L::kProcessId),
           U32(list, at + L::kParentProcessId),
           U32(list, at + L::kThreadCount),
           U64(list, at + L::kCreateTime),
           {}};
    for (DWORD t = 0; t < s.threads; ++t) {
      const std::size_t thread = at + L::kThreads + t * L::kThreadRecordSize;
      EXPECT_EQ(U32(list, thread + L::kThreadProcessId), s.id);
      s.tids.push_back(U32(list, thread + L::kThreadId));
    }
    seen.push_back(s);
    const std::uint32_t next = U32(list, at + L::kNextEntryOffset);
    if (next == 0) break;
    at += next;
  }
  EXPECT_EQ(seen, (std::vector<Seen>{
                      {0, 0, 0, 0, {}}, {4, 0, 1, 10, {8}}, {100, 4, 1, 100, {101}}, {200, 100, 2, 200, {201, 202}}}));
}

TEST_F(ProcessesTest, ThreadsOpenQuerySuspendAndTerminate) {
  OBJECT_ATTRIBUTES attributes{sizeof(OBJECT_ATTRIBUTES), nullptr, nullptr, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
  const auto cid = [](DWORD pid, DWORD tid) {
    return CLIENT_ID{reinterpret_cast<HANDLE>(std::uintptr_t{pid}), reinterpret_cast<HANDLE>(std::uintptr_t{tid})};
  };
  HANDLE thread = nullptr;
  CLIENT_ID id = cid(200, 202);
  ASSERT_EQ(platform::ZwOpenThread(&thread, THREAD_QUERY_INFORMATION, &attributes, &id), STATUS_SUCCESS);
  std::uintptr_t start = 0;
  EXPECT_EQ(platform::ZwQueryInformationThread(thread, ThreadQuerySetWin32StartAddress, &start, 4, nullptr),
            STATUS_INFO_LENGTH_MISMATCH);
  ASSERT_EQ(platform::ZwQueryInformationThread(thread, ThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(start, 0x20002000u);
  EXPECT_EQ(platform::ZwSuspendThread(thread, nullptr), STATUS_ACCESS_DENIED);  // opened for query only
  EXPECT_EQ(platform::ZwClose(thread), STATUS_SUCCESS);
  EXPECT_EQ(platform::ZwClose(thread), STATUS_INVALID_HANDLE);

  ASSERT_EQ(platform::ZwOpenThread(&thread, THREAD_SUSPEND_RESUME | THREAD_TERMINATE, &attributes, &id),
            STATUS_SUCCESS);
  EXPECT_EQ(platform::ZwSuspendThread(thread, nullptr), STATUS_SUCCESS);
  ULONG previous = 9;
  EXPECT_EQ(platform::ZwResumeThread(thread, &previous), STATUS_SUCCESS);
  EXPECT_EQ(previous, 1u);  // the suspension count before the resumption
  EXPECT_EQ(platform::ZwTerminateThread(thread, 0), STATUS_SUCCESS);
  EXPECT_EQ(platform::ZwTerminateThread(thread, 0), STATUS_INVALID_CID);  // gone
  EXPECT_EQ(platform::ZwResumeThread(thread, nullptr), STATUS_INVALID_CID);
  platform::ZwClose(thread);
  const auto events = table_->Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, platform::ProcessEventKind::SuspendThread);
  EXPECT_EQ(events[1].kind, platform::ProcessEventKind::ResumeThread);
  EXPECT_EQ(events[2].kind, platform::ProcessEventKind::TerminateThread);
  EXPECT_EQ(events[2].threadId, 202u);

  id = cid(200, 999);
  EXPECT_EQ(platform::ZwOpenThread(&thread, THREAD_QUERY_INFORMATION, &attributes, &id), STATUS_INVALID_CID);
  attributes.Length = 24;
  id = cid(200, 201);
  EXPECT_EQ(platform::ZwOpenThread(&thread, THREAD_QUERY_INFORMATION, &attributes, &id), STATUS_INVALID_PARAMETER);
}

TEST_F(ProcessesTest, EntryPointsFollowTheVersionAndTheProfile) {
  const struct {
    const char* profile;
    const char* library;
    const char* entry;
    bool present;
  } cases[] = {
      {"", "psapi.dll", "EnumProcesses", true},
      {"", "kernel32.dll", "Process32FirstW", true},
      {"", "ntdll.dll", "ZwQuerySystemInformation", true},
      {"", "sfc.dll", "SfcIsFileProtected", true},
      {"", "ntdll.dll", "ZwResumeThread", true},
      {"", "kernel32.dll", "IsWow64Process", true},
      {"os = 2000", "kernel32.dll", "IsWow64Process", false},
      {"os = 98", "psapi.dll", "EnumProcesses", false},
      {"os = 98", "kernel32.dll", "Process32First", true},
      {"os = 98", "kernel32.dll", "Process32FirstW", false},
      {"os = 98", "ntdll.dll", "ZwOpenThread", false},
      {"os = 2000\nversion = 4.0.1381", "kernel32.dll", "CreateToolhelp32Snapshot", false},
      {"os = 2000\nversion = 4.0.1381", "psapi.dll", "GetModuleFileNameExW", true},
      {"os = 2000\nversion = 4.0.1381", "sfc.dll", "SfcIsFileProtected", false},
      {"missing_exports = psapi.dll", "psapi.dll", "EnumProcesses", false},
      {"missing_exports = psapi.dll!GetModuleInformation", "psapi.dll", "GetModuleInformation", false},
      {"missing_exports = psapi.dll!GetModuleInformation", "psapi.dll", "EnumProcessModules", true},
      {"missing_exports = kernel32.dll!CreateToolhelp32Snapshot", "kernel32.dll", "CreateToolhelp32Snapshot", false},
  };
  for (const auto& c : cases) {
    WriteProfile(std::string("[system]\n") + c.profile + "\n");
    HMODULE library = platform::LoadLibrary(c.library);
    const FARPROC entry = library == nullptr ? nullptr : platform::GetProcAddress(library, c.entry);
    EXPECT_EQ(entry != nullptr, c.present) << c.profile << " " << c.library << "!" << c.entry;
    if (library != nullptr) {
      EXPECT_TRUE(platform::FreeLibrary(library));
    }
  }
}

// The host's provider, seen with drive C: over the host's root.
class HostProcessesTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    std::ofstream(root_ + "/drives") << "C: /\n";
    ReloadMachine();
  }
};

TEST_F(HostProcessesTest, TheTestFindsItselfAndItsExecutable) {
  const DWORD self = platform::GetCurrentProcessId();
  std::vector<DWORD> ids(4096);
  DWORD returned = 0;
  ASSERT_TRUE(platform::EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * 4), &returned));
  ids.resize(returned / 4);
  EXPECT_NE(std::find(ids.begin(), ids.end(), self), ids.end());

  std::string program;
  ASSERT_GT(platform::GetModuleFileName(nullptr, program), 0u);
  HANDLE process = platform::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, self);
  ASSERT_NE(process, nullptr);
  std::string path;
  ASSERT_GT(platform::GetModuleFileNameEx(process, nullptr, path, 32768), 0u);
  EXPECT_EQ(path, program);
  HMODULE modules[512];
  DWORD needed = 0;
  ASSERT_TRUE(platform::EnumProcessModules(process, modules, sizeof modules, &needed));
  ASSERT_GE(needed, sizeof(HMODULE) * 2);  // the program and at least the C library
  ASSERT_GT(platform::GetModuleFileNameEx(process, modules[0], path, 32768), 0u);
  EXPECT_EQ(path, program);

  static const char kMarker[] = "harrowind marker";
  char copy[sizeof kMarker] = {};
  std::size_t read = 0;
  ASSERT_TRUE(platform::ReadProcessMemory(process, kMarker, copy, sizeof copy, &read));
  EXPECT_STREQ(copy, kMarker);
  platform::CloseHandle(process);

  HANDLE snapshot = platform::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL ok = platform::Process32FirstW(snapshot, &entry); ok; ok = platform::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID != self) continue;
    found = true;
    EXPECT_EQ(entry.th32ParentProcessID, static_cast<DWORD>(::getppid()));
    EXPECT_EQ(Text(entry.szExeFile), program.substr(program.rfind('\\') + 1));
  }
  EXPECT_TRUE(found);
  platform::CloseHandle(snapshot);

  // The main thread's start is the program's entry point.
  OBJECT_ATTRIBUTES attributes{sizeof(OBJECT_ATTRIBUTES), nullptr, nullptr, OBJ_CASE_INSENSITIVE, nullptr, nullptr};
  CLIENT_ID id{reinterpret_cast<HANDLE>(std::uintptr_t{self}), reinterpret_cast<HANDLE>(std::uintptr_t{self})};
  HANDLE thread = nullptr;
  ASSERT_EQ(platform::ZwOpenThread(&thread, THREAD_QUERY_INFORMATION, &attributes, &id), STATUS_SUCCESS);
  std::uintptr_t start = 0;
  ASSERT_EQ(platform::ZwQueryInformationThread(thread, ThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(start, ::getauxval(AT_ENTRY));
  platform::ZwClose(thread);
}

TEST_F(HostProcessesTest, NativeListHoldsThisProcessAndItsThreads) {
  ULONG needed = 0;
  ASSERT_EQ(platform::ZwQuerySystemInformation(SystemProcessInformation, nullptr, 0, &needed),
            STATUS_INFO_LENGTH_MISMATCH);
  std::vector<BYTE> list(needed + 65536);
  ASSERT_EQ(platform::ZwQuerySystemInformation(SystemProcessInformation, list.data(), static_cast<ULONG>(list.size()),
                                               &needed),
            STATUS_SUCCESS);
  const DWORD self = platform::GetCurrentProcessId();
  bool found = false;
  for (std::size_t at = 0;;) {
    if (U32(list, at + native_list::kProcessId) == self) {
      found = true;
      EXPECT_EQ(U32(list, at + native_list::kParentProcessId), static_cast<DWORD>(::getppid()));
      EXPECT_GE(U32(list, at + native_list::kThreadCount), 1u);
    }
    const std::uint32_t next = U32(list, at);
    if (next == 0) break;
    at += next;
  }
  EXPECT_TRUE(found);
}

TEST_F(HostProcessesTest, AChildItStartedIsTerminatedAndYoungerThanItsParent) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) ::pause();
  }
  HANDLE process =
      platform::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(child));
  ASSERT_NE(process, nullptr);
  FILETIME childTime{};
  FILETIME selfTime{};
  ASSERT_TRUE(platform::GetProcessTimes(process, &childTime, nullptr, nullptr, nullptr));
  ASSERT_TRUE(platform::GetProcessTimes(platform::GetCurrentProcess(), &selfTime, nullptr, nullptr, nullptr));
  const auto value = [](const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  EXPECT_GE(value(childTime), value(selfTime));
  EXPECT_TRUE(platform::TerminateProcess(process, 1));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // Reaped: the handle no longer reaches anything.
  EXPECT_FALSE(platform::TerminateProcess(process, 1));
  platform::CloseHandle(process);
}

}  // namespace
