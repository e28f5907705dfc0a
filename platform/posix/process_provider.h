// What the layer's process functions ask of a source of processes: the host's (/proc) or
// a test's fixture table. An opened process keeps its identity (id and creation time):
// once that process has ended, a later one with the same id is not reached through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/native.h"
#include "platform/process_table.h"
#include "platform/win_types.h"

namespace platform {

struct ProcessRecord {
  DWORD id = 0;
  DWORD parentId = 0;
  std::uint64_t creationTime = 0;  // FILETIME units
  std::string image;               // Windows path, or empty
  std::vector<DWORD> threadIds;    // only when asked for
};

struct ModuleRecord {
  std::string path;  // Windows path
  std::uint64_t base = 0;
  DWORD size = 0;
  std::uint64_t entryPoint = 0;
};

class OpenedProcess {
 public:
  virtual ~OpenedProcess() = default;
  virtual DWORD Id() const = 0;
  virtual std::uint64_t CreationTime() const = 0;
  // The executable first. ERROR_PARTIAL_COPY once the process has ended.
  virtual DWORD Modules(std::vector<ModuleRecord>& modules) = 0;
  // One module: the one loaded at `base`, or the executable when `base` is 0. ERROR_PARTIAL_COPY
  // once the process has ended, ERROR_INVALID_HANDLE when no module is loaded there.
  virtual DWORD Module(std::uint64_t base, ModuleRecord& module) {
    std::vector<ModuleRecord> records;
    if (const DWORD error = Modules(records); error != ERROR_SUCCESS) return error;
    for (ModuleRecord& record : records) {
      if (base == 0 || record.base == base) {
        module = std::move(record);
        return ERROR_SUCCESS;
      }
    }
    return ERROR_INVALID_HANDLE;
  }
  virtual DWORD ReadMemory(std::uint64_t address, void* buffer, std::size_t size, std::size_t& read) = 0;
  virtual DWORD Terminate(UINT exitCode) = 0;
};

class OpenedThread {
 public:
  virtual ~OpenedThread() = default;
  virtual NTSTATUS StartAddress(std::uint64_t& address) = 0;
  virtual NTSTATUS Suspend(ULONG& previousCount) = 0;
  virtual NTSTATUS Resume(ULONG& previousCount) = 0;
  virtual NTSTATUS Terminate(NTSTATUS exitStatus) = 0;
};

class ProcessProvider {
 public:
  virtual ~ProcessProvider() = default;
  // Every process in listing order.
  virtual std::vector<ProcessRecord> List(bool withThreads) = 0;
  // Null with ERROR_INVALID_PARAMETER (no such process) or ERROR_ACCESS_DENIED.
  virtual std::shared_ptr<OpenedProcess> Open(DWORD processId, DWORD access, DWORD& error) = 0;
  // Null with STATUS_INVALID_CID when the process has no such thread.
  virtual std::shared_ptr<OpenedThread> OpenThread(DWORD processId, DWORD threadId, NTSTATUS& status) = 0;
};

// The fixture table's provider while one is installed, else the host's.
std::shared_ptr<ProcessProvider> CurrentProcessProvider();
std::shared_ptr<ProcessProvider> HostProcessProvider();
std::shared_ptr<ProcessProvider> MakeFixtureProcessProvider(std::shared_ptr<ProcessTable> table);

}  // namespace platform
