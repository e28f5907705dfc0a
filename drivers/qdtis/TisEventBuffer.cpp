/*
 * Hands event records to a client one at a time through a shared memory section and two eventfds.
 * Queue appends records; client threads parked in RunReader take them in order, and DeliverOne
 * copies each into the section, signals the low event and waits for the high one. mutex_ guards
 * the shared state and changed_ announces its changes, while set_.busy reserves the section during
 * a delivery, which runs without the mutex. Start has to succeed before Queue or RunReader accept
 * anything. Stop sends the readers away and settles what is still queued, and a watchdog thread
 * ends delivery when the client's heartbeat fails.
 */
#include "drivers/qdtis/TisEventBuffer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "drivers/qdtis/TisLimits.h"

namespace qdtis {

namespace {

// Gives the length the record claims for itself, or 0 if it is shorter than the fixed part. A data
// record with DataLength 100 gives kEventFixedBytes + 100.
std::uint32_t RecordLength(const std::vector<std::uint8_t>& record) {
  if (record.size() < kEventFixedBytes) return 0;
  TisEventRecord head;
  std::memcpy(&head, record.data(), sizeof head);
  return head.Kind == kKindData ? static_cast<std::uint32_t>(kEventFixedBytes + head.Data.DataLength)
                                : static_cast<std::uint32_t>(kEventFixedBytes);
}

// Consumes a pending signal of an eventfd within waitMs; false when none came.
bool TakeSignal(int fd, int waitMs) {
  pollfd p{fd, POLLIN, 0};
  // The eventfds are blocking, so the poll keeps the read from hanging. A timeout and a poll error
  // both count as no signal. The read resets the counter, so several writes before it count as one
  // signal.
  if (::poll(&p, 1, waitMs) <= 0) return false;
  std::uint64_t value = 0;
  return ::read(fd, &value, sizeof value) == sizeof value;
}

}  // namespace

TisEventBuffer::TisEventBuffer(ApClock& clock, std::function<void(const TisEventRecord&)> applyOwnVerdict)
    : clock_(clock), applyOwnVerdict_(std::move(applyOwnVerdict)) {}

TisEventBuffer::~TisEventBuffer() {
  Stop();
  // Stop returns early when the buffer holds no valid tag, so the watchdog is stopped here as
  // well; destroying a thread that is still joinable would terminate the process.
  StopWatchdog();
  std::lock_guard<std::mutex> lock(mutex_);
  FreeSet();
}

// The caller holds mutex_ and makes sure no delivery is using the view. haveSet_ makes a second
// call do nothing.
void TisEventBuffer::FreeSet() {
  if (!haveSet_) return;
  if (set_.view) ::munmap(set_.view, kSectionBytes);
  set_ = TisSharedSet{};
  haveSet_ = false;
}

NTSTATUS TisEventBuffer::Start() {
  // Has to come before mutex_ is taken: StopWatchdog locks it itself, and the thread it joins
  // needs it to finish.
  StopWatchdog();
  std::unique_lock<std::mutex> lock(mutex_);
  // A second start releases the first one's objects instead of forgetting them.
  if (tag_ == kEventBufferTag && haveSet_) {
    // DeliverOne writes to the view without holding mutex_, so unmapping has to wait until busy is
    // cleared.
    changed_.wait(lock, [this] { return !set_.busy; });
    FreeSet();
  }
  TisSharedSet set;
  set.sectionFd.reset(::memfd_create("QDTIS_SharedSection0", MFD_CLOEXEC));
  set.lowEventFd.reset(::eventfd(0, EFD_CLOEXEC));
  set.highEventFd.reset(::eventfd(0, EFD_CLOEXEC));
  bool ok = set.sectionFd && set.lowEventFd && set.highEventFd && ::ftruncate(set.sectionFd.get(), kSectionBytes) == 0;
  if (ok) {
    void* view = ::mmap(nullptr, kSectionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, set.sectionFd.get(), 0);
    ok = view != MAP_FAILED;
    // MAP_FAILED is not null, so the pointer is stored only on success; FreeSet can then take null
    // to mean that nothing is mapped.
    if (ok) set.view = static_cast<std::uint8_t*>(view);
  }
  if (!ok) {
    tag_ = 0;
    startedCount_ = 0;
    return STATUS_UNSUCCESSFUL;
  }
  set_ = std::move(set);
  haveSet_ = true;
  stopSignalled_ = false;
  // Starting with the flag set gives the client the whole first period before a missing heartbeat
  // matters.
  heartbeat_ = 1;
  watchdogExpired_ = false;
  timer1DueMs_ = clock_.NowMs() + kWatchdogFirstMs;
  timer2DueMs_ = 0;
  tag_ = kEventBufferTag;
  ++startedCount_;
  // Cleared before the thread exists, or the loop would end at once. The new thread waits for
  // mutex_ until Start returns.
  watchdogQuit_ = false;
  watchdog_ = std::thread([this] { WatchdogLoop(); });
  return STATUS_SUCCESS;
}

// Call without holding mutex_, since the joined thread needs it to leave its loop. Setting the
// flag under the lock keeps the thread from missing the wake-up between its test and its wait.
void TisEventBuffer::StopWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    watchdogQuit_ = true;
    timer1DueMs_ = 0;
    timer2DueMs_ = 0;
  }
  changed_.notify_all();
  if (watchdog_.joinable()) watchdog_.join();
}

NTSTATUS TisEventBuffer::Stop() {
  std::deque<TisQueueItem> items;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (tag_ != kEventBufferTag) return STATUS_SUCCESS;
    startedCount_ = 0;
    timer1DueMs_ = 0;
    timer2DueMs_ = 0;
    if (activeLoops_ > 0 || deliveryActive_) {
      stopSignalled_ = true;
      changed_.notify_all();
      // The wait gives up mutex_ so that readers can finish; the section is freed only after the
      // last has left. stopSignalled_ stays set until then so that none goes back to waiting.
      changed_.wait(lock, [this] { return activeLoops_ == 0; });
      deliveryActive_ = false;
      stopSignalled_ = false;
    }
    FreeSet();
    // The queue is swapped out so that verdicts and completions run without mutex_; a callback
    // that enters this class again would otherwise deadlock.
    items.swap(queue_);
  }
  StopWatchdog();
  for (auto& item : items) {
    // Only records of exactly the fixed size get the driver's own verdict. One with data bytes is
    // longer and is skipped, but its completion still runs.
    if (item.record.size() == kEventFixedBytes && applyOwnVerdict_) {
      TisEventRecord record;
      std::memcpy(&record, item.record.data(), sizeof record);
      applyOwnVerdict_(record);
    }
    if (item.completion) item.completion();
  }
  return STATUS_SUCCESS;
}

NTSTATUS TisEventBuffer::ReaderAdd() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (tag_ != kEventBufferTag) return STATUS_SUCCESS;
  ++readers_;
  changed_.notify_all();
  return STATUS_SUCCESS;
}

NTSTATUS TisEventBuffer::ReaderRemove() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (tag_ != kEventBufferTag) return STATUS_SUCCESS;
  // The count never drops below 0. At 0 the loops stay parked and take no records. No wake-up is
  // needed, as fewer readers cannot let a waiting loop proceed.
  if (readers_ > 0) --readers_;
  return STATUS_SUCCESS;
}

void TisEventBuffer::Heartbeat() {
  std::lock_guard<std::mutex> lock(mutex_);
  heartbeat_ = 1;
}

NTSTATUS TisEventBuffer::Queue(TisQueueItem& item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // On refusal the item has not been moved from, so the caller still owns its record and
    // completion.
    if (tag_ != kEventBufferTag || startedCount_ == 0) return STATUS_UNSUCCESSFUL;
    queue_.push_back(std::move(item));
  }
  changed_.notify_all();
  return STATUS_SUCCESS;
}

NTSTATUS TisEventBuffer::RunReader(std::uint32_t slot) {
  if (slot >= kReaderSlots) return STATUS_INVALID_PARAMETER;
  std::unique_lock<std::mutex> lock(mutex_);
  if (tag_ != kEventBufferTag || !haveSet_) return STATUS_UNSUCCESSFUL;
  if (slot == 0) deliveryActive_ = true;
  ++activeLoops_;
  for (;;) {
    // A stop wins over queued records, which stay in the queue for Stop to settle.
    changed_.wait(lock, [this] { return stopSignalled_ || (readers_ >= 1 && !queue_.empty() && !set_.busy); });
    if (stopSignalled_) break;
    TisQueueItem item = std::move(queue_.front());
    queue_.pop_front();
    // Set before the mutex is released, so no second reader can overwrite the section during this
    // delivery. The completion runs whatever DeliverOne returns, even after a timeout.
    set_.busy = true;
    lock.unlock();
    DeliverOne(item);
    if (item.completion) item.completion();
    lock.lock();
    set_.busy = false;
    changed_.notify_all();
  }
  --activeLoops_;
  changed_.notify_all();
  return STATUS_SUCCESS;
}

NTSTATUS TisEventBuffer::DeliverOne(TisQueueItem& item) {
  const std::uint32_t length = RecordLength(item.record);
  // The claimed length must equal the bytes present: DataLength 50 with only 40 bytes behind the
  // fixed part is refused before the section is touched.
  if (length == 0 || length != item.record.size() || sizeof(TisSectionHeader) + length > kSectionBytes)
    return STATUS_UNSUCCESSFUL;
  TisSectionHeader header{};
  header.RecordOffset = sizeof(TisSectionHeader);
  // This address holds only in this process's mapping; RecordOffset holds wherever the section is
  // mapped.
  header.RecordAddress = reinterpret_cast<std::uint64_t>(set_.view + sizeof(TisSectionHeader));
  header.RecordLength = length;
  std::memset(set_.view, 0, sizeof header);
  std::memcpy(set_.view, &header, sizeof header);
  std::memcpy(set_.view + sizeof header, item.record.data(), length);
  set_.lastLength = length;
  // A signal left over from a record that timed out must not count for this one.
  TakeSignal(set_.highEventFd.get(), 0);
  const std::uint64_t one = 1;
  // Header and record must be complete before this signal, which tells the client to read them.
  if (::write(set_.lowEventFd.get(), &one, sizeof one) != sizeof one) return STATUS_UNSUCCESSFUL;
  const std::int64_t deadline = clock_.NowMs() + kTakeTimeoutMs;
  for (;;) {
    // Waiting in slices of 5 ms lets the loop notice a stop or the deadline between them.
    if (TakeSignal(set_.highEventFd.get(), 5)) return STATUS_SUCCESS;
    std::lock_guard<std::mutex> lock(mutex_);
    // A stop does not wait out the client.
    if (stopSignalled_ || clock_.NowMs() >= deadline) return STATUS_TIMEOUT;
  }
}

bool TisEventBuffer::Started() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tag_ == kEventBufferTag && startedCount_ > 0;
}

std::int32_t TisEventBuffer::Readers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return readers_;
}

// The descriptors are lent, not duplicated; they and the view address hold only until Stop or
// another Start frees the set.
bool TisEventBuffer::SharedHandles(int& section, int& lowEvent, int& highEvent, std::uint64_t& viewAddress) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!haveSet_) return false;
  section = set_.sectionFd.get();
  lowEvent = set_.lowEventFd.get();
  highEvent = set_.highEventFd.get();
  viewAddress = reinterpret_cast<std::uint64_t>(set_.view);
  return true;
}

// A due time of 0 means the timer is off, and timer 1 goes first. If timer 1 clears the flag at
// time D and no heartbeat follows, it starts the grace period at D + kWatchdogPeriodMs, and timer
// 2 expires kWatchdogGraceMs later.
void TisEventBuffer::WatchdogLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!watchdogQuit_) {
    const std::int64_t due = timer1DueMs_ ? timer1DueMs_ : timer2DueMs_;
    if (due == 0) {
      changed_.wait(lock, [this] { return watchdogQuit_ || timer1DueMs_ || timer2DueMs_; });
      continue;
    }
    const bool quit = clock_.WaitUntil(lock, changed_, due, [this] { return watchdogQuit_; });
    if (quit) break;
    if (clock_.NowMs() < due) continue;
    if (timer1DueMs_) {
      // Timer 1: a heartbeat since the last run clears the flag for the next period; none
      // gives the client a last grace period.
      if (heartbeat_) {
        heartbeat_ = 0;
        // Counted from the due time rather than from now, so late wake-ups do not add up.
        timer1DueMs_ = due + kWatchdogPeriodMs;
      } else {
        timer1DueMs_ = 0;
        timer2DueMs_ = due + kWatchdogGraceMs;
      }
    } else {
      timer2DueMs_ = 0;
      if (heartbeat_) {
        // The flag stays set here, so the next run of timer 1 counts this late heartbeat as well.
        timer1DueMs_ = due + kWatchdogFirstMs;
      } else {
        watchdogExpired_ = true;
        // Expiry uses the same signal as Stop to send the readers out of RunReader. With both
        // timers off, this thread then waits until it is told to quit.
        stopSignalled_ = true;
        changed_.notify_all();
      }
    }
  }
}

}  // namespace qdtis
