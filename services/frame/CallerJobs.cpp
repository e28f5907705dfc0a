#include "services/frame/CallerJobs.h"

#include <exception>
#include <vector>

#include "platform/debug_output.h"
#include "services/frame/BusLoop.h"

namespace svcframe {

CallerJobs::CallerJobs(BusLoop& loop, std::size_t limit) : loop_(loop), limit_(limit) {}

CallerJobs::~CallerJobs() { Stop(); }

void CallerJobs::Reap(std::unique_lock<std::mutex>& lock) {
  std::vector<std::shared_ptr<Job>> finished;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if ((*it)->done) {
      finished.push_back(*it);
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
  // A finished job's thread has at most its last steps left: joined without the lock.
  lock.unlock();
  for (const auto& job : finished) job->thread.join();
  lock.lock();
}

CallerJobs::Start CallerJobs::Run(uid_t caller, std::function<std::function<void()>()> work) {
  std::unique_lock<std::mutex> lock(mutex_);
  Reap(lock);
  if (stopping_) return Start::kStopping;
  if (running_.count(caller) != 0) return Start::kCallerBusy;
  if (running_.size() >= limit_) return Start::kFull;
  running_.insert(caller);
  auto job = std::make_shared<Job>();
  jobs_.push_back(job);
  job->thread = std::thread([this, caller, job, work = std::move(work)] {
    std::function<void()> answer;
    try {
      answer = work();
    } catch (const std::exception& error) {
      platform::ReportSystemEvent(platform::SystemEventLevel::kError,
                                  std::string("A caller's job failed: ") + error.what());
    } catch (...) {
      platform::ReportSystemEvent(platform::SystemEventLevel::kError, "A caller's job failed");
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      running_.erase(caller);
    }
    if (answer) loop_.Post(std::move(answer));
    std::lock_guard<std::mutex> guard(mutex_);
    job->done = true;
  });
  return Start::kStarted;
}

std::string CallerJobs::Refusal(Start why) {
  switch (why) {
    case Start::kCallerBusy: return "the caller's previous request still runs";
    case Start::kFull: return "too many requests run now; try again later";
    case Start::kStopping: return "the service is stopping";
    case Start::kStarted: break;
  }
  return {};
}

bool CallerJobs::Busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !running_.empty();
}

void CallerJobs::Stop() {
  std::list<std::shared_ptr<Job>> jobs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    jobs.swap(jobs_);
  }
  for (const auto& job : jobs) job->thread.join();
}

}  // namespace svcframe
