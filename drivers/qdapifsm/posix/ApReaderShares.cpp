#include "drivers/qdapifsm/posix/ApReaderShares.h"

#include <algorithm>
#include <utility>

#include "drivers/qdapifsm/ApLimits.h"

namespace qdapifsm {

ApReaderShares::ApReaderShares(ApClock& clock, int readers, int most, std::size_t room, Settled settled)
    : clock_(clock),
      readers_(std::max(1, readers)),
      share_(std::max(1, readers_ - 1)),
      room_(std::max<std::size_t>(1, room)),
      settled_(std::move(settled)),
      places_(static_cast<std::size_t>(std::max(readers_, most))),
      held_(readers_) {
  for (int i = 0; i < readers_; ++i) places_[static_cast<std::size_t>(i)].held = true;
}

// Runs the settled_ callback with mutex_ held, so the callback must not call back into this
// object. A user with events still being judged stays in the map even with an empty queue, because
// Done needs its count.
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

bool ApReaderShares::TakeableLocked() {
  return std::any_of(users_.begin(), users_.end(),
                     [&](const auto& user) { return !user.second.waiting.empty() && user.second.judging < share_; });
}

// Of 4 held places, one of them judging for a full step or longer, 3 count. That place counts
// again as soon as Done clears it.
int ApReaderShares::CountedLocked(std::int64_t now) const {
  return static_cast<int>(std::count_if(places_.begin(), places_.end(), [now](const Place& place) {
    return place.held && !(place.judging && now - place.sinceMs >= kReaderStepMs);
  }));
}

bool ApReaderShares::StandInNeededLocked(std::int64_t now) {
  // A reader free (its place held, judging nothing) takes what may be taken itself.
  if (stop_ || held_ > judging_ || held_ >= static_cast<int>(places_.size()) || now < notBeforeMs_) return false;
  return CountedLocked(now) < readers_ && TakeableLocked();
}

void ApReaderShares::MindLocked() {
  if (StandInNeededLocked(clock_.NowMs())) needed_.notify_one();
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
      // Say the room is 4, A has 3 waiting and B has 1. An event from B makes it 3 against 2, so
      // A's newest gives way; one from A makes A's count 4, so the new event itself goes back. A
      // tie also falls on the event's own user.
      const std::size_t count = it->second.waiting.size() + (it->first == event.user ? 1 : 0);
      if (count > mostCount || (count == mostCount && it->first == event.user)) {
        most = it;
        mostCount = count;
      }
    }
    // With one event waiting per user, a newcomer is turned away rather than taking another user's
    // only place.
    if (most == users_.end() || most->first == event.user || mostCount <= 1) return event;
    givesWay = std::move(most->second.waiting.back().second);
    most->second.waiting.pop_back();
    --waiting_;
  }
  // The number runs across all users, which lets Take compare the fronts of different queues by
  // age.
  users_[event.user].waiting.emplace_back(next_++, std::move(event));
  ++waiting_;
  if (idleStandIns_ > 0) takeable_.notify_one();
  MindLocked();
  return givesWay;
}

std::optional<ApWaitingEvent> ApReaderShares::Take(int reader) {
  std::lock_guard lock(mutex_);
  if (reader < 0 || static_cast<std::size_t>(reader) >= places_.size()) return std::nullopt;
  Place& place = places_[static_cast<std::size_t>(reader)];
  // A place judges one event at a time: until Done is called for it, Take gives it nothing.
  if (place.judging) return std::nullopt;
  SettleLocked();
  auto best = users_.end();
  for (auto it = users_.begin(); it != users_.end(); ++it) {
    const User& user = it->second;
    if (user.waiting.empty() || user.judging >= share_) continue;
    // If A has 2 being judged and B none, B's event goes first even when A's is older. With equal
    // counts, number 7 goes before number 9.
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
  place.judging = true;
  place.user = best->first;
  place.sinceMs = clock_.NowMs();
  ++judging_;
  // An untimed wait in WaitUntilStandInNeeded watches this count; the change tells it that there
  // is now a step to time.
  ++taken_;
  // The last free reader took it: another event that waits may need a stand-in. One that
  // waits for no step has this one's to wait for now.
  if (keeperUntimed_) {
    needed_.notify_one();
  } else {
    MindLocked();
  }
  return taken;
}

void ApReaderShares::Done(int reader) {
  std::lock_guard lock(mutex_);
  if (reader < 0 || static_cast<std::size_t>(reader) >= places_.size()) return;
  Place& place = places_[static_cast<std::size_t>(reader)];
  if (!place.judging) return;
  const bool slow = clock_.NowMs() - place.sinceMs >= kReaderStepMs;
  place.judging = false;
  --judging_;
  const auto it = users_.find(place.user);
  if (it != users_.end() && it->second.judging > 0) {
    --it->second.judging;
    if (it->second.judging == 0 && it->second.waiting.empty()) users_.erase(it);
  }
  // A slow reader counts again: a stand-in with nothing to take may no longer be needed.
  if (slow && idleStandIns_ > 0) takeable_.notify_all();
}

// The judging counts stay, so readers still at work can call Done as usual. Events already
// answered but not yet dropped come out too, and the caller has to expect them.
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

std::optional<int> ApReaderShares::StandIn() {
  std::lock_guard lock(mutex_);
  SettleLocked();
  // Asked again under the lock, as the need may have passed since WaitUntilStandInNeeded returned.
  if (!StandInNeededLocked(clock_.NowMs())) return std::nullopt;
  for (std::size_t i = static_cast<std::size_t>(readers_); i < places_.size(); ++i) {
    if (places_[i].held) continue;
    // Held before its thread runs, so it counts as a free reader at once and a second call does
    // not start another for the same need.
    places_[i] = Place{true, false, 0, 0};
    ++held_;
    return static_cast<int>(i);
  }
  return std::nullopt;
}

bool ApReaderShares::WaitUntilStandInNeeded() {
  std::unique_lock lock(mutex_);
  const auto needed = [&] {
    SettleLocked();
    return stop_ || StandInNeededLocked(clock_.NowMs());
  };
  while (!needed()) {
    // Looked at again when the first reader's step ends, or a failed start's pause.
    const std::int64_t now = clock_.NowMs();
    std::optional<std::int64_t> next;
    if (now < notBeforeMs_) next = notBeforeMs_;
    for (const Place& place : places_) {
      const std::int64_t stepEnds = place.sinceMs + kReaderStepMs;
      // Steps already over are left out, as their readers no longer count. With now at 1000, a
      // pause until 1500 and a step ending at 1200, the wait is until 1200.
      if (place.judging && stepEnds > now) next = std::min(next.value_or(stepEnds), stepEnds);
    }
    if (next) {
      clock_.WaitUntil(lock, needed_, *next, needed);
    } else {
      // No step ends: woken by the next event taken, whose step does.
      const std::uint64_t taken = taken_;
      keeperUntimed_ = true;
      needed_.wait(lock, [&] { return needed() || taken_ != taken; });
      keeperUntimed_ = false;
    }
  }
  return !stop_;
}

bool ApReaderShares::StandInWaits(int reader) {
  std::unique_lock lock(mutex_);
  if (reader < readers_ || static_cast<std::size_t>(reader) >= places_.size()) return false;
  const std::int64_t idleUntil = clock_.NowMs() + kStandInIdleMs;
  ++idleStandIns_;
  const auto woken = [&] {
    SettleLocked();
    return stop_ || TakeableLocked() || CountedLocked(clock_.NowMs()) > readers_;
  };
  clock_.WaitUntil(lock, takeable_, idleUntil, woken);
  --idleStandIns_;
  if (!stop_ && TakeableLocked()) return true;
  places_[static_cast<std::size_t>(reader)].held = false;
  --held_;
  return false;
}

void ApReaderShares::StandInFailed(int reader) {
  std::lock_guard lock(mutex_);
  if (reader < readers_ || static_cast<std::size_t>(reader) >= places_.size()) return;
  places_[static_cast<std::size_t>(reader)].held = false;
  --held_;
  notBeforeMs_ = clock_.NowMs() + kReaderStepMs;
}

void ApReaderShares::Polling(bool on) {
  bool none = false;
  {
    std::lock_guard lock(mutex_);
    // Calls must come in pairs, or the count never returns to zero and WaitUntilNonePolling waits
    // on.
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

// Queues and places keep their state. No reader may be polling across this call, since its later
// Polling(false) would take the count below zero.
void ApReaderShares::Start() {
  std::lock_guard lock(mutex_);
  stop_ = false;
  polling_ = 0;
  notBeforeMs_ = 0;
}

void ApReaderShares::Stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a waiter between its check and its sleep cannot miss it. Events still
    // queued are left for TakeAll.
    stop_ = true;
  }
  changed_.notify_all();
  needed_.notify_all();
  takeable_.notify_all();
}

}  // namespace qdapifsm
