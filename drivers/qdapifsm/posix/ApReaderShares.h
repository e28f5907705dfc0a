// The permission events read and waiting for a reader, queued by the user whose process
// caused them. A reader takes the oldest event of the user with the fewest being judged,
// and no user holds more than its share of the readers (all but one of the pool's, at
// least one), root among them: one user's slow events never hold every reader, so another's
// opens are judged meanwhile. Waiting events hold a descriptor each, so their room is
// bounded: when it is full, the newest event of the user with the most waiting gives way
// and is refused. Events whose deadline answered them while they waited leave as the
// queues move.
//
// Judging yields in steps: a reader that has judged one event for a step (kReaderStepMs)
// no longer counts as one of the pool's readers, so several users' slow
// events together (large files, each scan taking seconds) cannot hold them all. While an
// event waits that a reader may take and none is free for, a stand-in reader is started in
// the place of a slow one, up to the most readers at once; it ends when it has had nothing
// to take for a while, or when the pool counts its size without it. A user's events count
// against its share however long they take, so no user grows the pool for itself.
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

#include "drivers/qdapifsm/ApClock.h"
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

  // Readers are named by their place: 0 to readers - 1 the pool's own, which wait on the
  // kernel too, then the stand-ins' places up to most - 1.
  ApReaderShares(ApClock& clock, int readers, int most, std::size_t room, Settled settled);
  ApReaderShares(const ApReaderShares&) = delete;
  ApReaderShares& operator=(const ApReaderShares&) = delete;

  // The most readers one user's events hold at once.
  int Share() const { return share_; }

  // Queues an event. When the room is full, the event that gives way comes back for the
  // caller to refuse: the newest of the user with the most waiting (this one, when that is
  // its own user).
  std::optional<ApWaitingEvent> Put(ApWaitingEvent event);
  // The event the reader at a place takes now, if any may be taken: of the users under
  // their share, the one with the fewest being judged, its oldest; among equals, the oldest
  // event. The reader calls Done once it is answered.
  std::optional<ApWaitingEvent> Take(int reader);
  void Done(int reader);
  // Every waiting event, taken out (the source stops).
  std::vector<ApWaitingEvent> TakeAll();
  std::size_t Waiting();

  // The place of a stand-in needed now, held for it from now on; nothing when none is.
  std::optional<int> StandIn();
  // Waits until a stand-in is needed (true), or until Stop (false).
  bool WaitUntilStandInNeeded();
  // A stand-in with nothing to take waits for an event it may take (true). False when it is
  // to end, its place free again: idle for kStandInIdleMs, the pool counts its size without
  // it, or Stop.
  bool StandInWaits(int reader);
  // The stand-in for a place could not be started: the place is free again, and none is
  // started for a step, so a machine out of threads is not asked again at once.
  void StandInFailed(int reader);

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
  // A reader's place: whether a thread holds it (always, for the pool's own), and the event
  // it judges, by its user and since when.
  struct Place {
    bool held = false;
    bool judging = false;
    std::uint32_t user = 0;
    std::int64_t sinceMs = 0;
  };
  // Drops the answered events at the front of each queue, and users with nothing left.
  void SettleLocked();
  // Whether a reader may take a waiting event now.
  bool TakeableLocked();
  // The readers that count as the pool's: held places not judging one event past a step.
  int CountedLocked(std::int64_t now) const;
  // An event may be taken, no reader is free for it, fewer than the pool's size count, and
  // there is room for another thread.
  bool StandInNeededLocked(std::int64_t now);
  // Wakes the thread that starts stand-ins when one is needed now.
  void MindLocked();

  ApClock& clock_;
  const int readers_;
  const int share_;
  const std::size_t room_;
  Settled settled_;
  std::mutex mutex_;
  std::condition_variable changed_;   // no reader polls, or Stop
  std::condition_variable needed_;    // a stand-in is needed, or Stop
  std::condition_variable takeable_;  // for the stand-ins with nothing to take
  std::map<std::uint32_t, User> users_;
  std::vector<Place> places_;
  int held_ = 0;     // places held by a thread
  int judging_ = 0;  // places judging
  int idleStandIns_ = 0;
  std::int64_t notBeforeMs_ = 0;  // no stand-in is started before (one could not be)
  std::uint64_t taken_ = 0;       // events taken so far
  bool keeperUntimed_ = false;    // the thread that starts stand-ins waits for no step
  std::size_t waiting_ = 0;
  std::uint64_t next_ = 0;
  int polling_ = 0;
  bool stop_ = false;
};

}  // namespace qdapifsm
