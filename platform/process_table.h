// A table of made-up processes that stands in for the host's while installed, so that
// tests list, read, suspend and terminate processes without touching real ones. Every
// terminate and thread suspension, resumption or termination is recorded in order; a terminated
// process leaves the table, a terminated thread its process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace platform {

struct FixtureModule {
  std::string path;  // Windows path, as the process reports it
  std::uint64_t base = 0;
  DWORD size = 0;
  std::uint64_t entryPoint = 0;
};

struct FixtureThread {
  DWORD id = 0;
  std::uint64_t startAddress = 0;
};

// Readable bytes of the process's memory at an address.
struct FixtureMemory {
  std::uint64_t address = 0;
  std::vector<BYTE> bytes;
};

struct FixtureProcess {
  DWORD id = 0;
  DWORD parentId = 0;
  // 100-nanosecond units since 1601, as FILETIME counts them.
  std::uint64_t creationTime = 0;
  // The executable's Windows path; empty for processes without one (the idle and System
  // processes). When modules is empty the executable is its one module, at 0x400000.
  std::string image;
  std::vector<FixtureModule> modules;
  std::vector<FixtureThread> threads;
  std::vector<FixtureMemory> memory;
  // Refuses query, read and terminate access unless the caller has enabled
  // SeDebugPrivilege (platform/security.h); creation times stay readable.
  bool accessDenied = false;
  // Refuses all access but PROCESS_QUERY_LIMITED_INFORMATION, whatever the privileges.
  bool protectedProcess = false;
};

enum class ProcessEventKind { TerminateProcess, SuspendThread, ResumeThread, TerminateThread };

struct ProcessEvent {
  ProcessEventKind kind;
  DWORD processId;
  DWORD threadId;  // 0 for a process event
  DWORD code;      // exit code or exit status
};

class ProcessTable {
 public:
  // Start observers see every process added under a new id and may refuse it (false):
  // a refused process is not added. Exit observers see every process that leaves the
  // table (removed or terminated). Observers run outside the table's lock.
  using StartObserver = std::function<bool(const FixtureProcess&)>;
  using ExitObserver = std::function<void(const FixtureProcess&)>;
  int AddStartObserver(StartObserver observer);
  int AddExitObserver(ExitObserver observer);
  void RemoveObserver(int id);

  // Adds the process in listing order; one with the same id is replaced in place. False
  // when a start observer refused it.
  bool Add(FixtureProcess process);
  void Remove(DWORD processId);
  bool Contains(DWORD processId) const;
  std::vector<FixtureProcess> Processes() const;
  std::vector<ProcessEvent> Events() const;
  // The ids of TerminateProcess events, in order.
  std::vector<DWORD> Terminated() const;

  // Used by the layer's fixture provider.
  bool Find(DWORD processId, FixtureProcess& process) const;
  // Shows the process to `visit` under the table's lock, without a copy; false when absent.
  bool Visit(DWORD processId, const std::function<void(const FixtureProcess&)>& visit) const;
  // Records the event and applies it. False when the process or thread is not there.
  bool Apply(const ProcessEvent& event);

 private:
  void NotifyExit(const FixtureProcess& process);

  mutable std::mutex mutex_;
  std::vector<FixtureProcess> processes_;
  int nextObserver_ = 1;
  std::vector<std::pair<int, StartObserver>> startObservers_;
  std::vector<std::pair<int, ExitObserver>> exitObservers_;
  std::vector<ProcessEvent> events_;
};

// While a table is installed, every process operation of the layer sees it instead of
// the host's processes; null returns to the host.
void SetProcessTable(std::shared_ptr<ProcessTable> table);
std::shared_ptr<ProcessTable> CurrentProcessTable();

}  // namespace platform
