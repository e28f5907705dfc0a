#include "drivers/qdapifsm/posix/ApReaderShares.h"

#include <algorithm>
#include <utility>

namespace qdapifsm {

ApReaderShares::ApReaderShares(int readers, std::size_t room, Settled settled)
    : share_(std::max(1, readers - 1)), room_(std::max<std::size_t>(1, room)), settled_(std::move(settled)) {}

void ApReaderShares::SettleLocked() {
  for (auto it = users_.begin(); it != users_.end();) {
    auto& waiting = it->second.waiting;
    // One deadline for every event: a queue's answered ones are at its front.
    while (!waiting.empty() && settled_ && settled_(waiting.front().second)) {
      waiting.pop_front();
      --waiting_;
    }
    it = waiting.empty() && it->second.judging == 0 ? users_.erase(it) : std::next(it);
  }
}

std::optional<ApWaitingEvent> ApReaderShares::Put(ApWaitingEvent event) {
  std::lock_guard lock(mutex_);
  SettleLocked();
  std::optional<ApWaitingEvent> givesWay;
  if (waiting_ >= room_) {
    // The user with the most waiting, this event counted with its own.
    auto most = users_.end();
    std::size_t mostCount = 0;
    for (auto it = users_.begin(); it != users_.end(); ++it) {
      const std::size_t count = it->second.waiting.size() + (it->first == event.user ? 1 : 0);
      if (count > mostCount || (count == mostCount && it->first == event.user)) {
        most = it;
        mostCount = count;
      }
    }
    if (most == users_.end() || most->first == event.user || mostCount <= 1) return event;
    givesWay = std::move(most->second.waiting.back().second);
    most->second.waiting.pop_back();
    --waiting_;
  }
  users_[event.user].waiting.emplace_back(next_++, std::move(event));
  ++waiting_;
  return givesWay;
}

std::optional<ApWaitingEvent> ApReaderShares::Take() {
  std::lock_guard lock(mutex_);
  SettleLocked();
  auto best = users_.end();
  for (auto it = users_.begin(); it != users_.end(); ++it) {
    const User& user = it->second;
    if (user.waiting.empty() || user.judging >= share_) continue;
    if (best == users_.end() || user.judging < best->second.judging ||
        (user.judging == best->second.judging && user.waiting.front().first < best->second.waiting.front().first)) {
      best = it;
    }
  }
  if (best == users_.end()) return std::nullopt;
  ApWaitingEvent taken = std::move(best->second.waiting.front().second);
  best->second.waiting.pop_front();
  --waiting_;
  ++best->second.judging;
  return taken;
}

void ApReaderShares::Done(std::uint32_t user) {
  std::lock_guard lock(mutex_);
  const auto it = users_.find(user);
  if (it == users_.end() || it->second.judging == 0) return;
  --it->second.judging;
  if (it->second.judging == 0 && it->second.waiting.empty()) users_.erase(it);
}

std::vector<ApWaitingEvent> ApReaderShares::TakeAll() {
  std::lock_guard lock(mutex_);
  std::vector<ApWaitingEvent> all;
  for (auto& [id, user] : users_) {
    for (auto& [order, event] : user.waiting) all.push_back(std::move(event));
    user.waiting.clear();
  }
  waiting_ = 0;
  return all;
}

std::size_t ApReaderShares::Waiting() {
  std::lock_guard lock(mutex_);
  SettleLocked();
  return waiting_;
}

void ApReaderShares::Polling(bool on) {
  bool none = false;
  {
    std::lock_guard lock(mutex_);
    polling_ += on ? 1 : -1;
    none = polling_ == 0;
  }
  if (none) changed_.notify_all();
}

bool ApReaderShares::WaitUntilNonePolling() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stop_ || polling_ == 0; });
  return !stop_;
}

void ApReaderShares::Start() {
  std::lock_guard lock(mutex_);
  stop_ = false;
  polling_ = 0;
}

void ApReaderShares::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

}  // namespace qdapifsm
