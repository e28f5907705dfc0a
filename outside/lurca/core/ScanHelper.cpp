#include "ScanHelper.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace lurca {

class ScanHelper {
 public:
  ScanHelper() : thread_([this] { Loop(); }) {}
  ~ScanHelper() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_.notify_one();
    thread_.join();
  }
  ScanHelper(const ScanHelper&) = delete;
  ScanHelper& operator=(const ScanHelper&) = delete;

  // The next lane's helper of the same thread, made when first asked for; null when no
  // thread could be had. Only the owning thread asks.
  ScanHelper* Next() {
    if (next_ == nullptr) {
      try {
        next_ = std::make_unique<ScanHelper>();
      } catch (const std::system_error&) {
        return nullptr;
      }
    }
    return next_.get();
  }

  void Post(HelperJob& job) {
    job.helper_ = this;
    job.done_.store(false, std::memory_order_relaxed);
    job.next_ = nullptr;
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      (tail_ != nullptr ? tail_->next_ : head_) = &job;
      tail_ = &job;
      // One wake-up is enough: the jobs posted before the helper is up need none.
      wake = std::exchange(idle_, false);
    }
    if (wake) work_.notify_one();
  }

  bool Queued(const HelperJob& job) {
    std::lock_guard lock(mutex_);
    for (const HelperJob* at = head_; at != nullptr; at = at->next_)
      if (at == &job) return true;
    return false;
  }

  // Takes job back from the queue; false when the helper has it already.
  bool TakeBack(HelperJob& job) { return Withdraw(job); }

  // kHelping: the jobs queued after job are run here while the helper runs it; kInTurn:
  // job is run by the helper in its turn, even when it has not begun.
  void Wait(HelperJob& job, HelperJob::Waiting how) {
    const bool help = how == HelperJob::Waiting::kHelping;
    if (job.done_.load(std::memory_order_acquire)) return;
    if (how != HelperJob::Waiting::kInTurn && Withdraw(job)) {
      // Not begun: run here rather than wait for the jobs before it.
      RunHere(job);
      return;
    }
    while (help && !job.done_.load(std::memory_order_acquire)) {
      HelperJob* next = Take();
      if (next == nullptr) break;
      RunHere(*next);
    }
    // Asleep until the helper ends it: a scan of one process a processor has no core to
    // spare for a waiter that spins.
    std::unique_lock lock(mutex_);
    waiting_.store(true);
    done_.wait(lock, [&job] { return job.done_.load(); });
    waiting_.store(false);
  }

 private:
  // Takes job back from the queue; false when the helper has it already.
  bool Withdraw(HelperJob& job) {
    std::lock_guard lock(mutex_);
    HelperJob* before = nullptr;
    for (HelperJob* at = head_; at != nullptr; before = at, at = at->next_) {
      if (at != &job) continue;
      (before != nullptr ? before->next_ : head_) = job.next_;
      if (tail_ == &job) tail_ = before;
      return true;
    }
    return false;
  }

  static void RunHere(HelperJob& job) {
    Execute(job);
    job.done_.store(true, std::memory_order_release);
  }

  // Runs job, keeping what it throws for its owner.
  static void Execute(HelperJob& job) {
    try {
      job.Run();
    } catch (...) {
      job.error_ = std::current_exception();
    }
  }

  HelperJob* Take() {
    std::lock_guard lock(mutex_);
    return Pop();
  }

  // The oldest job queued, taken off the queue; null when there is none. mutex_ is held.
  HelperJob* Pop() {
    HelperJob* job = head_;
    if (job != nullptr) {
      head_ = job->next_;
      if (head_ == nullptr) tail_ = nullptr;
    }
    return job;
  }

  void Loop() {
    // Named so that a look at a process's threads (top -H, a core dump) tells them apart.
    ::pthread_setname_np(::pthread_self(), "scan helper");
    std::unique_lock lock(mutex_);
    for (;;) {
      HelperJob* job = Pop();
      if (job == nullptr) {
        if (stop_) return;  // stopped with nothing left to run
        // Asleep until a job is posted: the owner takes back what the helper has not begun
        // when it needs it before the helper is awake. A wake-up that finds nothing (taken
        // back meanwhile) sleeps as idle again, so that the next job wakes it.
        while (!stop_ && head_ == nullptr) {
          idle_ = true;
          work_.wait(lock);
        }
        idle_ = false;
        continue;
      }
      lock.unlock();
      Execute(*job);
      // The owner may free the job once it sees it done: it is not touched after.
      job->done_.store(true);
      const bool waiting = waiting_.load();
      lock.lock();
      if (waiting) done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;  // a job was posted, or stop
  std::condition_variable done_;  // a job the owner sleeps on ended
  HelperJob* head_ = nullptr;
  HelperJob* tail_ = nullptr;
  std::atomic<bool> waiting_{false};  // the owner sleeps on done_
  bool idle_ = false;
  bool stop_ = false;
  std::unique_ptr<ScanHelper> next_;  // the next lane's, joined after this one
  std::thread thread_;                // last: it starts once the rest is made
};

namespace {

// The calling thread's helper, joined when the thread ends (with the other lanes').
struct HelperSlot {
  ScanHelper* helper = nullptr;
  ScanHelper* forgotten = nullptr;  // the parent's, in a child made by fork
  ~HelperSlot() { delete helper; }
};
thread_local HelperSlot tHelper;

// In a child made by fork the helper's thread does not exist, and its lock and conditions
// may be held by it: the copy is forgotten, never joined, woken or freed (nor the other
// lanes' it holds).
void ForgetHelperInChild() {
  if (tHelper.helper != nullptr) tHelper.forgotten = tHelper.helper;
  tHelper.helper = nullptr;
}

ScanHelper* HelperOfThisThread(HelperLane lane) {
  static const bool kForkHandled = ::pthread_atfork(nullptr, nullptr, &ForgetHelperInChild) == 0;
  if (!kForkHandled) return nullptr;
  if (tHelper.helper == nullptr) {
    try {
      tHelper.helper = new ScanHelper();
    } catch (const std::system_error&) {
      return nullptr;  // no thread to be had: the work is done in line
    }
  }
  ScanHelper* helper = tHelper.helper;
  for (unsigned at = 0; helper != nullptr && at < static_cast<unsigned>(lane); ++at) helper = helper->Next();
  return helper;
}

}  // namespace

void HelperJob::Settle(Waiting how) {
  if (helper_ != nullptr) helper_->Wait(*this, how);
  helper_ = nullptr;
}

void HelperJob::Settle() { Settle(Waiting::kHelping); }

void HelperJob::Wait() {
  Settle(Waiting::kHelping);
  if (error_ != nullptr) std::rethrow_exception(std::exchange(error_, nullptr));
}

void HelperJob::WaitAlone() {
  Settle(Waiting::kAlone);
  if (error_ != nullptr) std::rethrow_exception(std::exchange(error_, nullptr));
}

bool HelperJob::Queued() { return helper_ != nullptr && helper_->Queued(*this); }

bool HelperJob::TakeBack() {
  if (helper_ == nullptr || !helper_->TakeBack(*this)) return false;
  helper_ = nullptr;
  return true;
}

void HelperJob::WaitInTurn() {
  Settle(Waiting::kInTurn);
  if (error_ != nullptr) std::rethrow_exception(std::exchange(error_, nullptr));
}

namespace {

// Threads running on the machine now, this one among them (the fourth figure of
// /proc/loadavg, "running/total"); 1 when it cannot be read.
int RunningThreads() {
  std::FILE* file = std::fopen("/proc/loadavg", "re");
  if (file == nullptr) return 1;
  double load[3];
  int running = 1;
  if (std::fscanf(file, "%lf %lf %lf %d/", &load[0], &load[1], &load[2], &running) != 4) running = 1;
  std::fclose(file);
  return running;
}

}  // namespace

// Helpers that find no idle processor only slow the threads that have one (a process per
// processor, as hwscan runs by default). Asked again each time: a service runs for long,
// and a few calls cost little beside the file whose work is shared.
unsigned HelperLanes() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int count = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
  const int idle = count - std::max(RunningThreads(), 1);
  return static_cast<unsigned>(std::clamp(idle, 1, static_cast<int>(kMaxHelperLanes)));
}

void RunAhead(HelperJob& job, HelperLane lane) {
  if (ScanHelper* helper = HelperOfThisThread(lane)) {
    helper->Post(job);
    return;
  }
  job.Run();
}

}  // namespace lurca
