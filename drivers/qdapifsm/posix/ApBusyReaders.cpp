#include "drivers/qdapifsm/posix/ApBusyReaders.h"

#include <algorithm>
#include <cstdio>

namespace qdapifsm {

ApBusyReaders::ApBusyReaders(ApClock& clock, int readers, std::int64_t waitMs)
    : clock_(clock), waitMs_(waitMs), since_(static_cast<std::size_t>(readers), -1) {}

void ApBusyReaders::Start() {
  std::lock_guard lock(mutex_);
  std::fill(since_.begin(), since_.end(), -1);
  busy_ = 0;
  stop_ = false;
}

void ApBusyReaders::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

void ApBusyReaders::Begin(int reader) {
  bool allBusy = false;
  {
    std::lock_guard lock(mutex_);
    std::int64_t& since = since_.at(static_cast<std::size_t>(reader));
    if (since < 0) ++busy_;
    since = clock_.NowMs();
    ++moves_;
    allBusy = busy_ == static_cast<int>(since_.size());
  }
  // Only the last reader to get busy wakes the waiter; every other move only puts the
  // moment it waits for later, or makes it moot, which it sees when that moment comes.
  if (allBusy) changed_.notify_all();
}

void ApBusyReaders::End(int reader) {
  {
    std::lock_guard lock(mutex_);
    std::int64_t& since = since_.at(static_cast<std::size_t>(reader));
    if (since >= 0) --busy_;
    since = -1;
    ++moves_;
    if (spellOpens_ + spellStarts_ != 0) {
      std::fprintf(stderr,
                   "qdapifsm: a reader is free again; %llu opens went on unscanned and %llu program starts were "
                   "refused meanwhile (%llu in all)\n",
                   static_cast<unsigned long long>(spellOpens_), static_cast<unsigned long long>(spellStarts_),
                   static_cast<unsigned long long>(total_));
      spellOpens_ = spellStarts_ = 0;
    }
  }
}

bool ApBusyReaders::StuckLocked() {
  if (busy_ < static_cast<int>(since_.size()) || since_.empty()) return false;
  // Past the wait only when the reader that took its event last is.
  return clock_.NowMs() >= *std::max_element(since_.begin(), since_.end()) + waitMs_;
}

bool ApBusyReaders::WaitUntilStuck() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (StuckLocked()) return true;
    if (busy_ < static_cast<int>(since_.size())) {
      changed_.wait(lock, [&] { return stop_ || busy_ == static_cast<int>(since_.size()); });
    } else {
      const std::uint64_t seen = moves_;
      clock_.WaitUntil(lock, changed_, *std::max_element(since_.begin(), since_.end()) + waitMs_,
                       [&] { return stop_ || moves_ != seen; });
    }
  }
  return false;
}

bool ApBusyReaders::IfStuck(const std::function<ApUnread()>& take) {
  std::lock_guard lock(mutex_);
  if (stop_ || !StuckLocked()) return false;
  const ApUnread taken = take();
  if (taken == ApUnread::kNothing) return true;
  if (spellOpens_ + spellStarts_ == 0) {
    std::fprintf(stderr,
                 "qdapifsm: every reader has been deciding its event for more than %lld ms: opens go on unscanned "
                 "and program starts are refused until one is free\n",
                 static_cast<long long>(waitMs_));
  }
  ++(taken == ApUnread::kStartRefused ? spellStarts_ : spellOpens_);
  ++total_;
  return true;
}

}  // namespace qdapifsm
