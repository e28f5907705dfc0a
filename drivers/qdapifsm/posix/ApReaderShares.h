// The permission events read and waiting for a reader, queued by the user whose process
// caused them. A reader takes the oldest event of the user with the fewest being judged,
// and no user holds more than its share of the readers (all but one, at least one), root
// among them: one user's slow events never hold every reader, so another's opens are
// judged meanwhile. Waiting events hold a descriptor each, so their room is bounded: when
// it is full, the newest event of the user with the most waiting gives way and is refused.
// Events whose deadline answered them while they waited leave as the queues move.
//
// It also counts the readers that wait on the kernel for events themselves: only while
// none does must another thread read, so that nothing waits unread.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "drivers/qdapifsm/posix/ApPermissionDeadlines.h"
#include "platform/posix/unique_fd.h"

namespace qdapifsm {

struct ApWaitingEvent {
  std::uint32_t user = 0;  // of the process that caused it
  pid_t pid = 0;
  std::uint64_t mask = 0;
  std::shared_ptr<platform::UniqueFd> fd;
  ApPermissionDeadlines::FlightPtr flight;
};

class ApReaderShares {
 public:
  // Whether an event was answered already (its deadline passed): it leaves its queue unjudged.
  using Settled = std::function<bool(const ApWaitingEvent&)>;

  ApReaderShares(int readers, std::size_t room, Settled settled);
  ApReaderShares(const ApReaderShares&) = delete;
  ApReaderShares& operator=(const ApReaderShares&) = delete;

  // The most readers one user's events hold at once.
  int Share() const { return share_; }

  // Queues an event. When the room is full, the event that gives way comes back for the
  // caller to refuse: the newest of the user with the most waiting (this one, when that is
  // its own user).
  std::optional<ApWaitingEvent> Put(ApWaitingEvent event);
  // The event a reader takes now, if any may be taken: of the users under their share, the
  // one with the fewest being judged, its oldest; among equals, the oldest event. The reader
  // calls Done with its user once it is answered.
  std::optional<ApWaitingEvent> Take();
  void Done(std::uint32_t user);
  // Every waiting event, taken out (the source stops).
  std::vector<ApWaitingEvent> TakeAll();
  std::size_t Waiting();

  // A reader waits on the kernel for an event (true), or no longer (false).
  void Polling(bool on);
  // Waits until no reader waits on the kernel (true), or until Stop (false).
  bool WaitUntilNonePolling();
  void Start();
  void Stop();

 private:
  struct User {
    std::deque<std::pair<std::uint64_t, ApWaitingEvent>> waiting;  // by the order they came
    int judging = 0;
  };
  // Drops the answered events at the front of each queue, and users with nothing left.
  void SettleLocked();

  const int share_;
  const std::size_t room_;
  Settled settled_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint32_t, User> users_;
  std::size_t waiting_ = 0;
  std::uint64_t next_ = 0;
  int polling_ = 0;
  bool stop_ = false;
};

}  // namespace qdapifsm
