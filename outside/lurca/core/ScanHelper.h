// A second thread for each thread that scans containers: it works out what a member's scan
// needs from its bytes alone (matching, digests, checksum) while the walk decompresses the
// next member. Each scanning thread has its own, made when first asked for and joined when
// that thread ends (and more, the other lanes, for a large file's pieces); in a child
// made by fork they are left alone, never joined or woken.
#pragma once

#include <atomic>
#include <exception>

namespace lurca {

class ScanHelper;

// One piece of work for the helper. Its owner waits for it (Wait) before it reads what the
// work wrote or frees what it reads.
class HelperJob {
 public:
  HelperJob() = default;
  HelperJob(const HelperJob&) = delete;
  HelperJob& operator=(const HelperJob&) = delete;
  virtual void Run() = 0;
  // Returns once Run has ended, throwing what it threw; at once when the job was never
  // handed over.
  void Wait();
  // As Wait, but the jobs queued after this one are left to the helper: for an owner that
  // has work of its own to do once this job is done.
  void WaitAlone();
  // As Wait, but a job not begun is left to the helper, never run here: for jobs that must
  // run in the order they were handed over (the pieces of one stream).
  void WaitInTurn();
  // As Wait, for destructors: what Run threw is dropped.
  void Settle();
  // Whether the job waits in the helper's queue, not begun.
  bool Queued();
  // Whether Wait would return at once: the job has ended, or was never handed over.
  bool Ended() const { return helper_ == nullptr || done_.load(std::memory_order_acquire); }
  // Takes the job back when the helper has not begun it: true, and it is the caller's to
  // run; false when it is begun or done (or was never handed over).
  bool TakeBack();

 protected:
  ~HelperJob() = default;

 private:
  friend class ScanHelper;
  enum class Waiting { kHelping, kAlone, kInTurn };
  void Settle(Waiting how);
  ScanHelper* helper_ = nullptr;  // set while handed over
  HelperJob* next_ = nullptr;
  std::atomic<bool> done_{false};
  std::exception_ptr error_;  // what Run threw on the helper
};

// Which of the calling thread's helpers takes a job: those after the first are made only
// for work that several helpers share (the stretches of a large file).
enum class HelperLane : unsigned { kFirst = 0, kSecond = 1 };

// The most lanes a thread has.
inline constexpr unsigned kMaxHelperLanes = 4;

// How many lanes work shared by several helpers is worth: one for each processor this
// process may run on that is idle now, from 1 to kMaxHelperLanes.
unsigned HelperLanes();

// Hands job to the calling thread's helper of that lane; runs it here when there is none.
void RunAhead(HelperJob& job, HelperLane lane = HelperLane::kFirst);

}  // namespace lurca
