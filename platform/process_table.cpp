/*
 * Keeps a list of processes and a log of the events applied to them, both under one mutex.
 * Observers are copied under the lock and called after its release, so they may call the table
 * themselves. Add asks the start observers before it stores a new process, while Remove and Apply
 * take a process out before the exit observers hear of it. The installed table has a mutex of its
 * own and is handed out as a shared pointer, so a caller's table outlives its replacement.
 */
#include "platform/process_table.h"

#include <algorithm>

namespace platform {

namespace {

std::mutex gTableMutex;
std::shared_ptr<ProcessTable> gTable;

}  // namespace

// Both kinds of observer draw from one counter, so an id names a single observer and
// RemoveObserver need not be told its kind.
int ProcessTable::AddStartObserver(StartObserver observer) {
  std::lock_guard lock(mutex_);
  startObservers_.emplace_back(nextObserver_, std::move(observer));
  return nextObserver_++;
}

int ProcessTable::AddExitObserver(ExitObserver observer) {
  std::lock_guard lock(mutex_);
  exitObservers_.emplace_back(nextObserver_, std::move(observer));
  return nextObserver_++;
}

// A round of calls already under way works on its own copy of the list, so it may still call an
// observer after this returns.
void ProcessTable::RemoveObserver(int id) {
  std::lock_guard lock(mutex_);
  std::erase_if(startObservers_, [&](const auto& entry) { return entry.first == id; });
  std::erase_if(exitObservers_, [&](const auto& entry) { return entry.first == id; });
}

bool ProcessTable::Add(FixtureProcess process) {
  std::vector<std::pair<int, StartObserver>> observers;
  {
    std::lock_guard lock(mutex_);
    // A replacement goes past the observers: no start observer is asked, and no exit observer
    // hears of the old entry.
    for (FixtureProcess& existing : processes_) {
      if (existing.id == process.id) {
        existing = std::move(process);
        return true;
      }
    }
    observers = startObservers_;
  }
  for (const auto& [id, observer] : observers) {
    // The first refusal ends the round; observers before it have already seen the process, later
    // ones never do.
    if (!observer(process)) return false;
  }
  std::lock_guard lock(mutex_);
  processes_.push_back(std::move(process));
  return true;
}

void ProcessTable::NotifyExit(const FixtureProcess& process) {
  std::vector<std::pair<int, ExitObserver>> observers;
  {
    std::lock_guard lock(mutex_);
    observers = exitObservers_;
  }
  for (const auto& [id, observer] : observers) observer(process);
}

// Records no event, so a process removed this way does not appear in Terminated. An unknown id
// does nothing.
void ProcessTable::Remove(DWORD processId) {
  std::vector<FixtureProcess> removed;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(processes_, [&](FixtureProcess& p) {
      if (p.id != processId) return false;
      removed.push_back(std::move(p));
      return true;
    });
  }
  for (const FixtureProcess& process : removed) NotifyExit(process);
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
  return Visit(processId, [&](const FixtureProcess& p) { process = p; });
}

// The mutex is not recursive, so visit must not call back into the table.
bool ProcessTable::Visit(DWORD processId, const std::function<void(const FixtureProcess&)>& visit) const {
  std::lock_guard lock(mutex_);
  for (const FixtureProcess& p : processes_) {
    if (p.id == processId) {
      visit(p);
      return true;
    }
  }
  return false;
}

bool ProcessTable::Apply(const ProcessEvent& event) {
  std::unique_lock lock(mutex_);
  const auto process = std::find_if(processes_.begin(), processes_.end(),
                                    [&](const FixtureProcess& p) { return p.id == event.processId; });
  if (process == processes_.end()) return false;
  if (event.kind == ProcessEventKind::TerminateProcess) {
    events_.push_back(event);
    // Moved out before the erase, which destroys the entry the observers are about to be shown.
    const FixtureProcess ended = std::move(*process);
    processes_.erase(process);
    // NotifyExit takes the same mutex, so it must be free by then.
    lock.unlock();
    NotifyExit(ended);
    return true;
  }
  auto& threads = process->threads;
  const auto thread =
      std::find_if(threads.begin(), threads.end(), [&](const FixtureThread& t) { return t.id == event.threadId; });
  if (thread == threads.end()) return false;
  events_.push_back(event);
  // Suspending and resuming are only logged. Ending the last thread leaves its process in the
  // table.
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
