// The event buffer: a queue of records that client threads, lent to the driver through
// IOCTL_QDTIS_RELEASE_SLOT, write one at a time into the section shared with the client,
// and the heartbeat watchdog that ends delivery when the client falls silent.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/qdapifsm/ApClock.h"
#include "drivers/qdtis/TisRecords.h"
#include "platform/posix/unique_fd.h"

namespace qdtis {

using qdapifsm::ApClock;

// The shared objects of one set: the section (a 16384-byte memory file mapped here) and
// the two events (eventfds): low set by the driver when a record is in the section, high
// set by the client when it has taken it.
struct TisSharedSet {
  platform::UniqueFd sectionFd;
  platform::UniqueFd lowEventFd;
  platform::UniqueFd highEventFd;
  std::uint8_t* view = nullptr;
  bool busy = false;
  std::uint32_t lastLength = 0;
};

// A queued event: the record, its length, and what runs once it is delivered or dropped.
struct TisQueueItem {
  std::vector<std::uint8_t> record;
  std::function<void()> completion;
};

class TisEventBuffer {
 public:
  // applyOwnVerdict: a queued connection or disconnect event applied as its own verdict
  // when the buffer stops, so nothing stays held.
  TisEventBuffer(ApClock& clock, std::function<void(const TisEventRecord&)> applyOwnVerdict);
  ~TisEventBuffer();

  NTSTATUS Start();
  NTSTATUS Stop();
  NTSTATUS ReaderAdd();
  NTSTATUS ReaderRemove();
  // The delivery loop of one slot, in the calling thread, until the buffer stops.
  NTSTATUS RunReader(std::uint32_t slot);
  void Heartbeat();
  // STATUS_UNSUCCESSFUL when the buffer is not started; then the item is not taken.
  NTSTATUS Queue(TisQueueItem& item);

  bool Started();
  std::int32_t Readers();
  // The descriptors of set 0 as the client receives them (-1 when stopped), and the
  // view's address in this process.
  bool SharedHandles(int& section, int& lowEvent, int& highEvent, std::uint64_t& viewAddress);

 private:
  // Tests read the watchdog's state through it (testkit/TisProbe.h).
  friend class TisProbe;
  NTSTATUS DeliverOne(TisQueueItem& item);
  void FreeSet();
  void WatchdogLoop();
  void StopWatchdog();

  ApClock& clock_;
  std::function<void(const TisEventRecord&)> applyOwnVerdict_;

  std::mutex mutex_;  // everything below
  std::condition_variable changed_;
  std::uint32_t tag_ = 0;
  std::uint32_t startedCount_ = 0;
  bool haveSet_ = false;
  TisSharedSet set_;
  std::deque<TisQueueItem> queue_;
  std::int32_t readers_ = 0;
  std::uint32_t activeLoops_ = 0;
  bool deliveryActive_ = false;
  bool stopSignalled_ = false;

  // Watchdog.
  std::thread watchdog_;
  bool watchdogQuit_ = false;
  std::uint32_t heartbeat_ = 0;
  std::int64_t timer1DueMs_ = 0;
  std::int64_t timer2DueMs_ = 0;
  bool watchdogExpired_ = false;
};

}  // namespace qdtis
