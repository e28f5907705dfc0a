#include "platform/process_table.h"

#include <algorithm>

namespace platform {

namespace {

std::mutex gTableMutex;
std::shared_ptr<ProcessTable> gTable;

}  // namespace

void ProcessTable::Add(FixtureProcess process) {
  std::lock_guard lock(mutex_);
  for (FixtureProcess& existing : processes_) {
    if (existing.id == process.id) {
      existing = std::move(process);
      return;
    }
  }
  processes_.push_back(std::move(process));
}

void ProcessTable::Remove(DWORD processId) {
  std::lock_guard lock(mutex_);
  std::erase_if(processes_, [&](const FixtureProcess& p) { return p.id == processId; });
}

bool ProcessTable::Contains(DWORD processId) const {
  FixtureProcess ignored;
  return Find(processId, ignored);
}

std::vector<FixtureProcess> ProcessTable::Processes() const {
  std::lock_guard lock(mutex_);
  return processes_;
}

std::vector<ProcessEvent> ProcessTable::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<DWORD> ProcessTable::Terminated() const {
  std::lock_guard lock(mutex_);
  std::vector<DWORD> ids;
  for (const ProcessEvent& event : events_) {
    if (event.kind == ProcessEventKind::TerminateProcess) ids.push_back(event.processId);
  }
  return ids;
}

bool ProcessTable::Find(DWORD processId, FixtureProcess& process) const {
  std::lock_guard lock(mutex_);
  for (const FixtureProcess& p : processes_) {
    if (p.id == processId) {
      process = p;
      return true;
    }
  }
  return false;
}

bool ProcessTable::Apply(const ProcessEvent& event) {
  std::lock_guard lock(mutex_);
  const auto process = std::find_if(processes_.begin(), processes_.end(),
                                    [&](const FixtureProcess& p) { return p.id == event.processId; });
  if (process == processes_.end()) return false;
  if (event.kind == ProcessEventKind::TerminateProcess) {
    events_.push_back(event);
    processes_.erase(process);
    return true;
  }
  auto& threads = process->threads;
  const auto thread =
      std::find_if(threads.begin(), threads.end(), [&](const FixtureThread& t) { return t.id == event.threadId; });
  if (thread == threads.end()) return false;
  events_.push_back(event);
  if (event.kind == ProcessEventKind::TerminateThread) threads.erase(thread);
  return true;
}

void SetProcessTable(std::shared_ptr<ProcessTable> table) {
  std::lock_guard lock(gTableMutex);
  gTable = std::move(table);
}

std::shared_ptr<ProcessTable> CurrentProcessTable() {
  std::lock_guard lock(gTableMutex);
  return gTable;
}

}  // namespace platform
