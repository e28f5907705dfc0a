// The Win32 and native process functions over the provider in force.
#include "platform/processes.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "platform/native.h"
#include "platform/posix/handle_table.h"
#include "platform/posix/process_provider.h"
#include "platform/posix/profile.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "platform/wow64.h"
#include "platform/threads.h"
#ifdef HW_TEST_HOOKS
#include "platform/testkit/PlatformHooks.h"
#endif

namespace platform {

namespace {

HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

class ProcessObject : public KernelObject {
 public:
  ProcessObject(std::shared_ptr<OpenedProcess> opened, DWORD granted) : process(std::move(opened)), access(granted) {}
  std::shared_ptr<OpenedProcess> process;
  DWORD access;
};

class ThreadObject : public KernelObject {
 public:
  ThreadObject(std::shared_ptr<OpenedThread> opened, DWORD granted) : thread(std::move(opened)), access(granted) {}
  std::shared_ptr<OpenedThread> thread;
  DWORD access;
};

class SnapshotObject : public KernelObject {
 public:
  DWORD flags = 0;
  DWORD processId = 0;
  std::vector<ProcessRecord> processes;
  std::vector<ModuleRecord> modules;
  std::size_t next = 0;
};

// The opened process behind a handle when it carries all of the access asked for.
std::shared_ptr<OpenedProcess> ProcessFor(HANDLE handle, DWORD needed) {
  if (handle == kCurrentProcess) {
    DWORD error = ERROR_SUCCESS;
    std::shared_ptr<OpenedProcess> self = HostProcessProvider()->Open(GetCurrentProcessId(), needed, error);
    if (!self) SetLastError(error);
    return self;
  }
  const auto object = FindHandleOf<ProcessObject>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if ((object->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return object->process;
}

// Query access of either strength.
std::shared_ptr<OpenedProcess> QueryableProcess(HANDLE handle) {
  if (handle != kCurrentProcess) {
    const auto object = FindHandleOf<ProcessObject>(handle);
    if (object && (object->access & PROCESS_QUERY_INFORMATION) == 0) {
      return ProcessFor(handle, PROCESS_QUERY_LIMITED_INFORMATION);
    }
  }
  return ProcessFor(handle, PROCESS_QUERY_INFORMATION);
}

std::string BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of('\\');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// UTF-8 text into a fixed UTF-16 field, cut to its size less the terminator.
template <std::size_t N>
void PutWide(WCHAR (&field)[N], std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  const std::size_t count = std::min(wide.size(), N - 1);
  std::copy_n(wide.begin(), count, field);
  field[count] = u'\0';
}

// UTF-8 text into a fixed byte field, cut at a character boundary.
template <std::size_t N>
void PutNarrow(char (&field)[N], std::string_view text) {
  std::size_t count = std::min(text.size(), N - 1);
  while (count > 0 && count < text.size() && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80) --count;
  std::memcpy(field, text.data(), count);
  field[count] = '\0';
}

template <typename Entry>
bool CheckSize(const Entry* entry) {
  if (entry == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (entry->dwSize != sizeof(Entry)) {
    SetLastError(ERROR_BAD_LENGTH);
    return false;
  }
  return true;
}

// The next record of a snapshot of the kind asked for, advancing it.
template <typename Record>
const Record* NextRecord(HANDLE snapshot, bool first, DWORD kind, DWORD* processId) {
  const auto object = FindHandleOf<SnapshotObject>(snapshot);
  if (!object || (object->flags & kind) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (first) object->next = 0;
  const std::vector<Record>* records;
  if constexpr (std::is_same_v<Record, ProcessRecord>) {
    records = &object->processes;
  } else {
    records = &object->modules;
  }
  if (object->next >= records->size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return nullptr;
  }
  if (processId != nullptr) *processId = object->processId;
  return &(*records)[object->next++];
}

// On the NT family the snapshot names the executable file alone.
std::string ExeFileText(const std::string& image) {
  return CurrentProfile()->platformId == VER_PLATFORM_WIN32_NT ? BaseName(image) : image;
}

template <typename Entry>
void FillProcess(Entry* entry, const ProcessRecord& record) {
  const DWORD size = entry->dwSize;
  std::memset(entry, 0, sizeof *entry);
  entry->dwSize = size;
  entry->cntUsage = 0;
  entry->th32ProcessID = record.id;
  entry->cntThreads = static_cast<DWORD>(std::max<std::size_t>(record.threadIds.size(), 1));
  entry->th32ParentProcessID = record.parentId;
  entry->pcPriClassBase = 8;
  if constexpr (std::is_same_v<Entry, PROCESSENTRY32W>) {
    PutWide(entry->szExeFile, ExeFileText(record.image));
  } else {
    PutNarrow(entry->szExeFile, ExeFileText(record.image));
  }
}

template <typename Entry>
void FillModule(Entry* entry, const ModuleRecord& record, DWORD processId) {
  const DWORD size = entry->dwSize;
  std::memset(entry, 0, sizeof *entry);
  entry->dwSize = size;
  entry->th32ModuleID = 1;
  entry->th32ProcessID = processId;
  entry->GlblcntUsage = 0xFFFF;
  entry->ProccntUsage = 0xFFFF;
  entry->modBaseAddr = reinterpret_cast<BYTE*>(static_cast<std::uintptr_t>(record.base));
  entry->modBaseSize = record.size;
  entry->hModule = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(record.base));
  if constexpr (std::is_same_v<Entry, MODULEENTRY32W>) {
    PutWide(entry->szModule, BaseName(record.path));
    PutWide(entry->szExePath, record.path);
  } else {
    PutNarrow(entry->szModule, BaseName(record.path));
    PutNarrow(entry->szExePath, record.path);
  }
}

template <typename Entry>
BOOL WalkProcesses(HANDLE snapshot, Entry* entry, bool first) {
  if (!CheckSize(entry)) return FALSE;
  const ProcessRecord* record = NextRecord<ProcessRecord>(snapshot, first, TH32CS_SNAPPROCESS, nullptr);
  if (record == nullptr) return FALSE;
  FillProcess(entry, *record);
  return TRUE;
}

template <typename Entry>
BOOL WalkModules(HANDLE snapshot, Entry* entry, bool first) {
  if (!CheckSize(entry)) return FALSE;
  DWORD processId = 0;
  const ModuleRecord* record = NextRecord<ModuleRecord>(snapshot, first, TH32CS_SNAPMODULE, &processId);
  if (record == nullptr) return FALSE;
  FillModule(entry, *record, processId);
  return TRUE;
}

void PutU32(BYTE* at, std::uint32_t value) { std::memcpy(at, &value, sizeof value); }
void PutU64(BYTE* at, std::uint64_t value) { std::memcpy(at, &value, sizeof value); }

// Whether a test has put a fixture table in place of the host's processes; the fixture
// table exists only in a tree built with its tests.
bool FixtureTableSet() {
#ifdef HW_TEST_HOOKS
  return CurrentProcessTable() != nullptr;
#else
  return false;
#endif
}

#ifdef HW_TEST_HOOKS
// The command line a test set; empty: the process's own.
std::mutex gCommandLineMutex;
std::string gCommandLine;
#endif

std::string QuotedIfBlank(const std::string& text) {
  return text.find_first_of(" \t") == std::string::npos ? text : "\"" + text + "\"";
}

// The process's own command line, its program given by its Windows path.
std::string HostCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t end = std::min(raw.find('\0', start), raw.size());
    args.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  std::string program;
  if (GetModuleFileName(nullptr, program) == 0) program = args.empty() ? std::string() : args.front();
  std::string line = QuotedIfBlank(program);
  for (std::size_t i = 1; i < args.size(); ++i) line += " " + QuotedIfBlank(args[i]);
  return line;
}

}  // namespace

std::shared_ptr<ProcessProvider> CurrentProcessProvider() {
#ifdef HW_TEST_HOOKS
  if (std::shared_ptr<ProcessTable> table = CurrentProcessTable()) return MakeFixtureProcessProvider(std::move(table));
#endif
  return HostProcessProvider();
}

HANDLE OpenProcess(DWORD access, BOOL /*inheritHandle*/, DWORD processId) {
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<OpenedProcess> process = CurrentProcessProvider()->Open(processId, access, error);
  if (!process) {
    SetLastError(error);
    return nullptr;
  }
  return AddHandle(std::make_shared<ProcessObject>(std::move(process), access));
}

HANDLE GetCurrentProcess() { return kCurrentProcess; }

BOOL IsWow64Process(HANDLE process, BOOL* wow64) {
  if (wow64 == nullptr || (process != kCurrentProcess && !FindHandleOf<ProcessObject>(process))) {
    SetLastError(wow64 == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *wow64 = FALSE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  const std::shared_ptr<OpenedProcess> opened = ProcessFor(process, PROCESS_TERMINATE);
  if (!opened) return FALSE;
  const DWORD error = opened->Terminate(exitCode);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL ReadProcessMemory(HANDLE process, const void* address, void* buffer, std::size_t size, std::size_t* read) {
  if (read != nullptr) *read = 0;
  if (buffer == nullptr && size != 0) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  const std::shared_ptr<OpenedProcess> opened = ProcessFor(process, PROCESS_VM_READ);
  if (!opened) return FALSE;
  std::size_t got = 0;
  const DWORD error = opened->ReadMemory(reinterpret_cast<std::uintptr_t>(address), buffer, size, got);
  if (read != nullptr) *read = got;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL GetProcessTimes(HANDLE process, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user) {
  const std::shared_ptr<OpenedProcess> opened = QueryableProcess(process);
  if (!opened) return FALSE;
  const std::uint64_t created = opened->CreationTime();
  if (creation != nullptr) *creation = FILETIME{static_cast<DWORD>(created), static_cast<DWORD>(created >> 32)};
  for (FILETIME* other : {exit, kernel, user}) {
    if (other != nullptr) *other = FILETIME{0, 0};
  }
  return TRUE;
}

BOOL EnumProcesses(DWORD* ids, DWORD bytes, DWORD* bytesReturned) {
  if (bytesReturned == nullptr || (ids == nullptr && bytes != 0)) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  const std::vector<ProcessRecord> processes = CurrentProcessProvider()->List(false);
  const std::size_t count = std::min<std::size_t>(processes.size(), bytes / sizeof(DWORD));
  for (std::size_t i = 0; i < count; ++i) ids[i] = processes[i].id;
  *bytesReturned = static_cast<DWORD>(count * sizeof(DWORD));
  return TRUE;
}

BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* bytesNeeded) {
  if (bytesNeeded == nullptr || (modules == nullptr && bytes != 0)) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  const std::shared_ptr<OpenedProcess> opened = ProcessFor(process, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  if (!opened) return FALSE;
  std::vector<ModuleRecord> records;
  if (const DWORD error = opened->Modules(records); error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  const std::size_t count = std::min<std::size_t>(records.size(), bytes / sizeof(HMODULE));
  for (std::size_t i = 0; i < count; ++i) {
    modules[i] = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(records[i].base));
  }
  const std::uint64_t needed = std::uint64_t{records.size()} * sizeof(HMODULE);
  *bytesNeeded = static_cast<DWORD>(std::min<std::uint64_t>(needed, 0xFFFFFFFFu));
  return TRUE;
}

namespace {

// The module of a process a handle names (null: its executable).
bool FindModule(HANDLE process, HMODULE module, ModuleRecord& found) {
  const std::shared_ptr<OpenedProcess> opened = ProcessFor(process, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  if (!opened) return false;
  if (const DWORD error = opened->Module(reinterpret_cast<std::uintptr_t>(module), found); error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  return true;
}

}  // namespace

DWORD GetModuleFileNameEx(HANDLE process, HMODULE module, std::string& path, DWORD size) {
  ModuleRecord record;
  if (!FindModule(process, module, record)) return 0;
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  TruncateToUtf16Units(record.path, size - 1);
  path = record.path;
  return static_cast<DWORD>(Utf16Length(path));
}

BOOL GetModuleInformation(HANDLE process, HMODULE module, MODULEINFO* info, DWORD bytes) {
  if (info == nullptr || bytes < sizeof(MODULEINFO)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  ModuleRecord record;
  if (!FindModule(process, module, record)) return FALSE;
  info->lpBaseOfDll = reinterpret_cast<void*>(static_cast<std::uintptr_t>(record.base));
  info->SizeOfImage = record.size;
  info->EntryPoint = reinterpret_cast<void*>(static_cast<std::uintptr_t>(record.entryPoint));
  return TRUE;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  if ((flags & (TH32CS_SNAPPROCESS | TH32CS_SNAPMODULE)) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto snapshot = std::make_shared<SnapshotObject>();
  snapshot->flags = flags;
  const std::shared_ptr<ProcessProvider> provider = CurrentProcessProvider();
  if ((flags & TH32CS_SNAPPROCESS) != 0) snapshot->processes = provider->List(true);
  if ((flags & TH32CS_SNAPMODULE) != 0) {
    const bool self = processId == 0 || processId == GetCurrentProcessId();
    snapshot->processId = processId == 0 ? GetCurrentProcessId() : processId;
    DWORD error = ERROR_SUCCESS;
    const std::shared_ptr<OpenedProcess> opened =
        self && !FixtureTableSet()
            ? HostProcessProvider()->Open(snapshot->processId, PROCESS_VM_READ, error)
            : provider->Open(snapshot->processId, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, error);
    if (!opened) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    if (const DWORD modulesError = opened->Modules(snapshot->modules); modulesError != ERROR_SUCCESS) {
      SetLastError(modulesError);
      return INVALID_HANDLE_VALUE;
    }
  }
  return AddHandle(std::move(snapshot));
}

BOOL Process32First(HANDLE snapshot, PROCESSENTRY32* entry) { return WalkProcesses(snapshot, entry, true); }
BOOL Process32Next(HANDLE snapshot, PROCESSENTRY32* entry) { return WalkProcesses(snapshot, entry, false); }
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) { return WalkProcesses(snapshot, entry, true); }
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) { return WalkProcesses(snapshot, entry, false); }
BOOL Module32First(HANDLE snapshot, MODULEENTRY32* entry) { return WalkModules(snapshot, entry, true); }
BOOL Module32Next(HANDLE snapshot, MODULEENTRY32* entry) { return WalkModules(snapshot, entry, false); }
BOOL Module32FirstW(HANDLE snapshot, MODULEENTRY32W* entry) { return WalkModules(snapshot, entry, true); }
BOOL Module32NextW(HANDLE snapshot, MODULEENTRY32W* entry) { return WalkModules(snapshot, entry, false); }

std::string GetCommandLine() {
#ifdef HW_TEST_HOOKS
  {
    std::lock_guard lock(gCommandLineMutex);
    if (!gCommandLine.empty()) return gCommandLine;
  }
#endif
  return HostCommandLine();
}

#ifdef HW_TEST_HOOKS
void SetCommandLine(std::string_view commandLine) {
  std::lock_guard lock(gCommandLineMutex);
  gCommandLine.assign(commandLine);
}
#endif

// The native interface.

NTSTATUS ZwQuerySystemInformation(ULONG infoClass, void* buffer, ULONG length, ULONG* returnLength) {
  namespace L = native_list;
  if (infoClass != SystemProcessInformation) return STATUS_INVALID_INFO_CLASS;
  const std::vector<ProcessRecord> processes = CurrentProcessProvider()->List(true);
  std::uint64_t needed = 0;
  for (const ProcessRecord& p : processes) needed += L::kThreads + L::kThreadRecordSize * p.threadIds.size();
  if (needed > 0xFFFFFFFFu) return STATUS_INFO_LENGTH_MISMATCH;
  if (returnLength != nullptr) *returnLength = static_cast<ULONG>(needed);
  if (buffer == nullptr || length < needed) return STATUS_INFO_LENGTH_MISMATCH;
  auto* out = static_cast<BYTE*>(buffer);
  std::memset(out, 0, static_cast<std::size_t>(needed));
  std::size_t at = 0;
  for (std::size_t i = 0; i < processes.size(); ++i) {
    const ProcessRecord& p = processes[i];
    BYTE* record = out + at;
    const std::size_t size = L::kThreads + L::kThreadRecordSize * p.threadIds.size();
    PutU32(record + L::kNextEntryOffset, i + 1 < processes.size() ? static_cast<std::uint32_t>(size) : 0);
    PutU32(record + L::kThreadCount, static_cast<std::uint32_t>(p.threadIds.size()));
    PutU64(record + L::kCreateTime, p.creationTime);
    PutU32(record + L::kProcessId, p.id);
    PutU32(record + L::kParentProcessId, p.parentId);
    for (std::size_t t = 0; t < p.threadIds.size(); ++t) {
      BYTE* thread = record + L::kThreads + L::kThreadRecordSize * t;
      PutU32(thread + L::kThreadProcessId, p.id);
      PutU32(thread + L::kThreadId, p.threadIds[t]);
    }
    at += size;
  }
  return STATUS_SUCCESS;
}

NTSTATUS ZwOpenThread(HANDLE* thread, DWORD access, const OBJECT_ATTRIBUTES* attributes, const CLIENT_ID* clientId) {
  if (thread == nullptr || clientId == nullptr || attributes == nullptr ||
      attributes->Length != sizeof(OBJECT_ATTRIBUTES)) {
    return STATUS_INVALID_PARAMETER;
  }
  *thread = nullptr;
  const auto processId = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(clientId->UniqueProcess));
  const auto threadId = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(clientId->UniqueThread));
  NTSTATUS status = STATUS_SUCCESS;
  std::shared_ptr<OpenedThread> opened = CurrentProcessProvider()->OpenThread(processId, threadId, status);
  if (!opened) return status;
  *thread = AddHandle(std::make_shared<ThreadObject>(std::move(opened), access));
  return STATUS_SUCCESS;
}

namespace {

NTSTATUS ThreadFor(HANDLE handle, DWORD needed, std::shared_ptr<OpenedThread>& thread) {
  const auto object = FindHandleOf<ThreadObject>(handle);
  if (!object) return STATUS_INVALID_HANDLE;
  if ((object->access & needed) != needed) return STATUS_ACCESS_DENIED;
  thread = object->thread;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS ZwQueryInformationThread(HANDLE thread, ULONG infoClass, void* info, ULONG length, ULONG* returnLength) {
  std::shared_ptr<OpenedThread> opened;
  if (const NTSTATUS status = ThreadFor(thread, THREAD_QUERY_INFORMATION, opened); !NT_SUCCESS(status)) return status;
  if (infoClass != ThreadQuerySetWin32StartAddress) return STATUS_INVALID_INFO_CLASS;
  if (info == nullptr || length != sizeof(void*)) return STATUS_INFO_LENGTH_MISMATCH;
  std::uint64_t address = 0;
  if (const NTSTATUS status = opened->StartAddress(address); !NT_SUCCESS(status)) return status;
  const auto value = static_cast<std::uintptr_t>(address);
  std::memcpy(info, &value, sizeof value);
  if (returnLength != nullptr) *returnLength = sizeof value;
  return STATUS_SUCCESS;
}

NTSTATUS ZwSuspendThread(HANDLE thread, ULONG* previousCount) {
  std::shared_ptr<OpenedThread> opened;
  if (const NTSTATUS status = ThreadFor(thread, THREAD_SUSPEND_RESUME, opened); !NT_SUCCESS(status)) return status;
  ULONG previous = 0;
  const NTSTATUS status = opened->Suspend(previous);
  if (NT_SUCCESS(status) && previousCount != nullptr) *previousCount = previous;
  return status;
}

NTSTATUS ZwResumeThread(HANDLE thread, ULONG* previousCount) {
  std::shared_ptr<OpenedThread> opened;
  if (const NTSTATUS status = ThreadFor(thread, THREAD_SUSPEND_RESUME, opened); !NT_SUCCESS(status)) return status;
  ULONG previous = 0;
  const NTSTATUS status = opened->Resume(previous);
  if (NT_SUCCESS(status) && previousCount != nullptr) *previousCount = previous;
  return status;
}

NTSTATUS ZwTerminateThread(HANDLE thread, NTSTATUS exitStatus) {
  std::shared_ptr<OpenedThread> opened;
  if (const NTSTATUS status = ThreadFor(thread, THREAD_TERMINATE, opened); !NT_SUCCESS(status)) return status;
  return opened->Terminate(exitStatus);
}

NTSTATUS ZwClose(HANDLE handle) {
  const DWORD saved = GetLastError();
  const BOOL closed = CloseHandle(handle);
  SetLastError(saved);
  return closed ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

}  // namespace platform
