// The console's uploads to the management server through the log uploader: one short
// thread per new record, and the hourly status and inventory. Nothing is sent while the
// management console is off; nothing is retried. Destroying the object stops the hourly
// thread and waits for the uploads under way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace hwstatus {

// Whether the management console is enabled (`Enabled` of `Console` in HwMisc.xml),
// read afresh.
bool ManagementConsoleEnabled();

// The hourly timer: fires at once, then at each period, until stopped.
class StatusTimer {
 public:
  virtual ~StatusTimer() = default;
  // Blocks until the timer fires (true) or is stopped (false).
  virtual bool Wait() = 0;
  virtual void Stop() = 0;
};

class IntervalTimer : public StatusTimer {
 public:
  explicit IntervalTimer(std::chrono::milliseconds period) : period_(period) {}
  bool Wait() override;
  void Stop() override;

 private:
  std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  bool fired_ = false;
};

inline constexpr std::chrono::milliseconds kStatusPeriod{3600000};

// The engine's version and the date of its last global update, as the console shows
// them: the status upload sends both.
using ThreatDefVersions = std::function<std::pair<std::string, std::string>()>;

class ConsoleUploads {
 public:
  explicit ConsoleUploads(std::function<bool()> consoleEnabled = ManagementConsoleEnabled);
  ~ConsoleUploads();
  ConsoleUploads(const ConsoleUploads&) = delete;
  ConsoleUploads& operator=(const ConsoleUploads&) = delete;

  // Each starts one upload thread for a record's bare file name.
  void UploadManualScanLogProc(std::string fileName);
  void UploadRealtimeLogProc(std::string fileName);
  void UploadUpdateLogProc(std::string fileName);
  void UploadEventLogProc(std::string fileName);
  void UploadQuarantineLogProc(std::string fileName);

  // Starts the hourly thread: at each firing of the timer, the status with the versions
  // of the moment, then the inventory. The timer must outlive this object.
  void StatusUploadThreadProc(StatusTimer& timer, ThreatDefVersions versions);

  // Waits for the record uploads started so far.
  void WaitForUploads();

 private:
  void Start(std::function<void()> upload);
  void Reap(bool all);

  struct Upload {
    std::thread thread;
    bool done = false;
  };
  std::function<bool()> consoleEnabled_;
  std::mutex mutex_;
  std::list<Upload> uploads_;
  StatusTimer* timer_ = nullptr;
  std::thread status_;
};

}  // namespace hwstatus
