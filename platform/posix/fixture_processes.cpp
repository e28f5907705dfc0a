// The provider over a test's fixture table.
#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "platform/posix/process_provider.h"
#include "platform/processes.h"
#include "platform/security.h"

namespace platform {

namespace {

// Answers process queries and control requests from a ProcessTable of fixture records instead of
// the running system. The provider's Open and OpenThread look the target up in the table, then
// hand out objects that share ownership of it and hold little more than ids. Reads therefore
// consult the table again at each call and see its current state, while suspends, resumes and
// terminations go to it as ProcessEvents through Apply. An opened process also remembers its
// creation time, and a record with the same id but another time counts as gone.
constexpr std::uint64_t kDefaultImageBase = 0x400000;
constexpr DWORD kDefaultImageSize = 0x10000;

// A set image wins; otherwise the first module's path stands in, so the order of a fixture's
// modules matters. With neither, the result is empty.
std::string ImageOf(const FixtureProcess& p) {
  if (!p.image.empty()) return p.image;
  return p.modules.empty() ? std::string() : p.modules.front().path;
}

// A process with an image but no modules gets one made-up module at 0x400000, 0x10000 bytes long,
// with entry point 0. Module() applies the same rule on its own, so change both together.
std::vector<ModuleRecord> ModulesOf(const FixtureProcess& p) {
  std::vector<ModuleRecord> modules;
  modules.reserve(std::max<std::size_t>(p.modules.size(), 1));
  if (p.modules.empty()) {
    if (!p.image.empty()) modules.push_back(ModuleRecord{p.image, kDefaultImageBase, kDefaultImageSize, 0});
    return modules;
  }
  for (const FixtureModule& m : p.modules) modules.push_back(ModuleRecord{m.path, m.base, m.size, m.entryPoint});
  return modules;
}

class FixtureOpenedProcess : public OpenedProcess {
 public:
  FixtureOpenedProcess(std::shared_ptr<ProcessTable> table, DWORD id, std::uint64_t creationTime)
      : table_(std::move(table)), id_(id), creationTime_(creationTime) {}

  DWORD Id() const override { return id_; }
  std::uint64_t CreationTime() const override { return creationTime_; }

  // Both read the table in place: a fixture process may list thousands of modules.
  DWORD Modules(std::vector<ModuleRecord>& modules) override {
    // Stays false when no record is visited or when the record has another creation time; modules
    // is then left as the caller passed it.
    bool current = false;
    table_->Visit(id_, [&](const FixtureProcess& p) {
      if (p.creationTime != creationTime_) return;
      current = true;
      modules = ModulesOf(p);
    });
    return current ? ERROR_SUCCESS : ERROR_PARTIAL_COPY;
  }

  DWORD Module(std::uint64_t base, ModuleRecord& module) override {
    DWORD error = ERROR_PARTIAL_COPY;
    table_->Visit(id_, [&](const FixtureProcess& p) {
      if (p.creationTime != creationTime_) return;
      // From here the process is known to be the right one, so a base that matches nothing reports
      // a different error than a process that is gone.
      error = ERROR_INVALID_HANDLE;
      if (p.modules.empty()) {
        if (!p.image.empty() && (base == 0 || base == kDefaultImageBase)) {
          module = ModuleRecord{p.image, kDefaultImageBase, kDefaultImageSize, 0};
          error = ERROR_SUCCESS;
        }
        return;
      }
      for (const FixtureModule& m : p.modules) {
        // Base 0 takes the first module listed. Any other value must equal a module's base
        // exactly: an address inside a module does not find it.
        if (base == 0 || m.base == base) {
          module = ModuleRecord{m.path, m.base, m.size, m.entryPoint};
          error = ERROR_SUCCESS;
          return;
        }
      }
    });
    return error;
  }

  DWORD ReadMemory(std::uint64_t address, void* buffer, std::size_t size, std::size_t& read) override {
    // Set before any exit, so after a failure the caller can still tell how many leading bytes of
    // the buffer were filled.
    read = 0;
    FixtureProcess p;
    if (!Current(p)) return ERROR_PARTIAL_COPY;
    auto* out = static_cast<BYTE*>(buffer);
    // Copy from whichever region holds the next address until the range is done or a
    // gap is reached.
    while (read < size) {
      const std::uint64_t at = address + read;
      if (at < address) break;  // wrapped past the top of the address space
      const FixtureMemory* region = nullptr;
      for (const FixtureMemory& m : p.memory) {
        // Subtracting instead of computing the region's end keeps a region that reaches the top of
        // the address space from overflowing. An empty region never matches, so each pass copies
        // at least one byte; where regions overlap, the first listed wins.
        if (at >= m.address && at - m.address < m.bytes.size()) {
          region = &m;
          break;
        }
      }
      if (region == nullptr) break;
      const std::size_t offset = static_cast<std::size_t>(at - region->address);
      // With 16-byte regions at 0x1000 and 0x1010, reading 24 bytes from 0x1008 copies 8 from
      // offset 8 of the first, then 16 from the second. Without the second, read ends at 8 with
      // ERROR_PARTIAL_COPY.
      const std::size_t count = std::min(size - read, region->bytes.size() - offset);
      std::memcpy(out + read, region->bytes.data() + offset, count);
      read += count;
    }
    return read == size ? ERROR_SUCCESS : ERROR_PARTIAL_COPY;
  }

  DWORD Terminate(UINT exitCode) override {
    FixtureProcess p;
    // The event below carries the id but no creation time, so the identity check has to come
    // first.
    if (!Current(p)) return ERROR_ACCESS_DENIED;
    return table_->Apply(ProcessEvent{ProcessEventKind::TerminateProcess, id_, 0, exitCode}) ? ERROR_SUCCESS
                                                                                             : ERROR_ACCESS_DENIED;
  }

 private:
  // The process this handle was opened for, while it still runs.
  bool Current(FixtureProcess& p) const { return table_->Find(id_, p) && p.creationTime == creationTime_; }

  std::shared_ptr<ProcessTable> table_;
  DWORD id_;
  std::uint64_t creationTime_;
};

class FixtureOpenedThread : public OpenedThread {
 public:
  FixtureOpenedThread(std::shared_ptr<ProcessTable> table, DWORD processId, DWORD threadId)
      : table_(std::move(table)), processId_(processId), threadId_(threadId) {}

  NTSTATUS StartAddress(std::uint64_t& address) override {
    FixtureProcess p;
    if (!table_->Find(processId_, p)) return STATUS_INVALID_CID;
    for (const FixtureThread& t : p.threads) {
      if (t.id == threadId_) {
        address = t.startAddress;
        return STATUS_SUCCESS;
      }
    }
    return STATUS_INVALID_CID;
  }

  NTSTATUS Suspend(ULONG& previousCount) override {
    // Written even when the call then fails. Two suspends and a resume report 0, 1 and 2, leaving
    // the count at 1.
    previousCount = suspended_;
    if (!table_->Apply(ProcessEvent{ProcessEventKind::SuspendThread, processId_, threadId_, 0})) {
      return STATUS_INVALID_CID;
    }
    ++suspended_;
    return STATUS_SUCCESS;
  }

  NTSTATUS Resume(ULONG& previousCount) override {
    previousCount = suspended_;
    if (!table_->Apply(ProcessEvent{ProcessEventKind::ResumeThread, processId_, threadId_, 0})) {
      return STATUS_INVALID_CID;
    }
    // The count is unsigned: decrementing at 0 would wrap, so resuming a thread not suspended
    // through this object leaves it at 0.
    if (suspended_ > 0) --suspended_;
    return STATUS_SUCCESS;
  }

  NTSTATUS Terminate(NTSTATUS exitStatus) override {
    return table_->Apply(ProcessEvent{ProcessEventKind::TerminateThread, processId_, threadId_,
                                      static_cast<DWORD>(exitStatus)})
               ? STATUS_SUCCESS
               : STATUS_INVALID_CID;
  }

 private:
  std::shared_ptr<ProcessTable> table_;
  DWORD processId_;
  DWORD threadId_;
  ULONG suspended_ = 0;
};

class FixtureProvider : public ProcessProvider {
 public:
  explicit FixtureProvider(std::shared_ptr<ProcessTable> table) : table_(std::move(table)) {}

  std::vector<ProcessRecord> List(bool withThreads) override {
    std::vector<ProcessRecord> records;
    for (const FixtureProcess& p : table_->Processes()) {
      ProcessRecord record{p.id, p.parentId, p.creationTime, ImageOf(p), {}};
      if (withThreads) {
        for (const FixtureThread& t : p.threads) record.threadIds.push_back(t.id);
      }
      records.push_back(std::move(record));
    }
    return records;
  }

  std::shared_ptr<OpenedProcess> Open(DWORD processId, DWORD access, DWORD& error) override {
    FixtureProcess p;
    if (!table_->Find(processId, p)) {
      error = ERROR_INVALID_PARAMETER;
      return nullptr;
    }
    // Limited query access is never refused, so it is masked out first. If other bits remain, a
    // protected process refuses them whatever the privilege, while an accessDenied one yields once
    // SE_DEBUG_NAME is enabled.
    const DWORD guarded = access & ~PROCESS_QUERY_LIMITED_INFORMATION;
    const bool refused =
        p.protectedProcess ? guarded != 0 : p.accessDenied && guarded != 0 && !IsPrivilegeEnabled(SE_DEBUG_NAME);
    if (refused) {
      error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    error = ERROR_SUCCESS;
    return std::make_shared<FixtureOpenedProcess>(table_, p.id, p.creationTime);
  }

  std::shared_ptr<OpenedThread> OpenThread(DWORD processId, DWORD threadId, NTSTATUS& status) override {
    FixtureProcess p;
    // The thread must be listed under this very process; a thread id belonging to another one
    // fails like an unknown id.
    if (!table_->Find(processId, p) ||
        std::none_of(p.threads.begin(), p.threads.end(), [&](const FixtureThread& t) { return t.id == threadId; })) {
      status = STATUS_INVALID_CID;
      return nullptr;
    }
    status = STATUS_SUCCESS;
    return std::make_shared<FixtureOpenedThread>(table_, processId, threadId);
  }

 private:
  std::shared_ptr<ProcessTable> table_;
};

}  // namespace

std::shared_ptr<ProcessProvider> MakeFixtureProcessProvider(std::shared_ptr<ProcessTable> table) {
  return std::make_shared<FixtureProvider>(std::move(table));
}

}  // namespace platform
