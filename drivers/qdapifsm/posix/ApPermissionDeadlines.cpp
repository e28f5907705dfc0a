#include "drivers/qdapifsm/posix/ApPermissionDeadlines.h"

#include <algorithm>
#include <utility>

namespace qdapifsm {

ApPermissionDeadlines::ApPermissionDeadlines(ApClock& clock, Respond respond, Refused refused)
    : clock_(clock), respond_(std::move(respond)), refused_(std::move(refused)) {}

ApPermissionDeadlines::~ApPermissionDeadlines() { Stop(); }

void ApPermissionDeadlines::Start() {
  std::lock_guard lock(mutex_);
  stop_ = false;
  if (!thread_.joinable()) thread_ = std::thread(&ApPermissionDeadlines::Loop, this);
}

void ApPermissionDeadlines::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

ApPermissionDeadlines::FlightPtr ApPermissionDeadlines::Add(int fd, std::int64_t waitMs, bool start,
                                                            std::optional<std::uint32_t> user) {
  auto flight = std::make_shared<Flight>();
  flight->fd = fd;
  flight->start = start;
  flight->user = user;
  std::lock_guard lock(mutex_);
  flight->deadlineMs = clock_.NowMs() + waitMs;
  flights_.push_back(flight);
  // Only a thread that waits for no deadline at all needs waking; one that waits for an
  // earlier deadline comes to this one after it.
  if (idle_) changed_.notify_one();
  return flight;
}

bool ApPermissionDeadlines::Answer(const FlightPtr& flight, bool allow) {
  bool mine = false;
  bool late = false;
  {
    std::lock_guard lock(mutex_);
    mine = !flight->answered;
    // A verdict that comes after its deadline counts as none, whoever is first.
    late = mine && allow && !flight->held && clock_.NowMs() >= flight->deadlineMs;
    if (late && refused_) refused_(*flight);
    flight->answered = true;
    // Recent events sit at the back.
    const auto it = std::find(flights_.rbegin(), flights_.rend(), flight);
    if (it != flights_.rend()) flights_.erase(std::next(it).base());
  }
  if (mine) respond_(flight->fd, allow && !late);
  return mine;
}

void ApPermissionDeadlines::Name(const FlightPtr& flight, std::string name) {
  std::lock_guard lock(mutex_);
  flight->name = std::move(name);
}

void ApPermissionDeadlines::Hold(const FlightPtr& flight) {
  std::lock_guard lock(mutex_);
  flight->held = true;
}

bool ApPermissionDeadlines::Answered(const FlightPtr& flight) {
  std::lock_guard lock(mutex_);
  return flight->answered;
}

void ApPermissionDeadlines::Loop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    const std::int64_t now = clock_.NowMs();
    std::int64_t next = 0;
    for (const FlightPtr& flight : flights_) {
      if (flight->answered || flight->held) continue;
      if (flight->deadlineMs > now) {
        next = flight->deadlineMs;
        break;
      }
      // Answered under the lock: its reader closes the descriptor only after Answer took
      // the event off the list, so it is still open here.
      flight->answered = true;
      respond_(flight->fd, false);
      if (refused_) refused_(*flight);
    }
    const auto waiting = [&] {
      if (stop_) return true;
      for (const FlightPtr& flight : flights_)
        if (!flight->answered && !flight->held) return true;
      return false;
    };
    if (next == 0) {
      idle_ = true;
      changed_.wait(lock, waiting);
      idle_ = false;
    } else {
      clock_.WaitUntil(lock, changed_, next, [&] { return stop_; });
    }
  }
}

}  // namespace qdapifsm
