// How long each permission reader has been deciding the event it took. While every one of
// them has been at it past the wait the driver promises, nobody reads the events that come
// next, and the kernel would hold their openers with no bound: the source then answers
// those unscanned, as it does at a deadline (opens go on, program starts are refused).
// Each such spell is told twice, when its first event is answered and when a reader is
// free again (with how many were), never per event.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "drivers/qdapifsm/ApClock.h"

namespace qdapifsm {

// What one event read while every reader was busy was, and so how it was answered.
enum class ApUnread { kNothing, kOpenLetThrough, kStartRefused };

class ApBusyReaders {
 public:
  ApBusyReaders(ApClock& clock, int readers, std::int64_t waitMs);
  ApBusyReaders(const ApBusyReaders&) = delete;
  ApBusyReaders& operator=(const ApBusyReaders&) = delete;

  // Every reader idle, and waits hold again.
  void Start();
  // Ends every wait, now and until the next Start.
  void Stop();

  // Reader number `reader` took an event, or is done with it.
  void Begin(int reader);
  void End(int reader);

  // Waits until every reader has been busy past the wait (true), or until Stop (false).
  bool WaitUntilStuck();
  // Runs take while every reader is busy past the wait, with no reader able to finish
  // meanwhile; false (take not run) otherwise. Take reads an event and answers it; what it
  // answered unscanned is counted (a trusted opener's event is nothing).
  bool IfStuck(const std::function<ApUnread()>& take);

 private:
  bool StuckLocked();

  ApClock& clock_;
  const std::int64_t waitMs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> since_;  // per reader, when it took its event; -1 idle
  int busy_ = 0;
  std::uint64_t moves_ = 0;  // Begin and End calls, so a waiter sees any change
  bool stop_ = false;
  // answered unscanned since every reader was last free, and in all
  std::uint64_t spellOpens_ = 0;
  std::uint64_t spellStarts_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace qdapifsm
