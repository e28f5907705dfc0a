// The weekly scan scheduler: a checking thread woken every 55 s announces the scheduled
// scan (StartScheduledScan) when today is enabled and the local hour and minute are the
// scheduled ones. The console starts the scan; the service only announces it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

#include "services/frame/ServiceTimer.h"
#include "services/scan/ScanControl.h"
#include "services/scan/ScanEvents.h"

namespace scansvc {

inline constexpr std::int64_t kScheduleCheckPeriodMs = 55000;

// "H:M" as the schedule stores it: the leading digits of each side; without a colon the
// hour is 0 and the whole text is the minute.
void ParseStartTime(std::string_view text, int& hour, int& minute);

class CHwScanScheduler final : public IScanScheduler {
 public:
  explicit CHwScanScheduler(IScanEvents& events, svcframe::TimerClock& clock = svcframe::HostTimerClock());
  ~CHwScanScheduler();
  CHwScanScheduler(const CHwScanScheduler&) = delete;
  CHwScanScheduler& operator=(const CHwScanScheduler&) = delete;

  // (Re)starts from the schedule in HwScanConfig.xml; stays idle when it is disabled.
  void Start() override;
  void Stop() override;
  // Reads the schedule into the fields; its Enabled flag.
  [[nodiscard]] bool LoadSchedule();
  // One check: announces when due, once per day and minute.
  void CheckNow();
  bool IsScheduledTime() const;
  bool Armed() const { return thread_.joinable(); }

 private:
  void ThreadProc();

  IScanEvents& events_;
  svcframe::TimerClock& clock_;
  std::unique_ptr<svcframe::PeriodicTimer> timer_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int days_[7] = {1, 1, 1, 1, 1, 1, 1};  // Sunday first
  int hour_ = 16;
  int minute_ = 35;
  // The day and minute last announced (year, month, day, hour, minute packed), so the
  // checks 55 s apart that both fall in the minute announce it once: the console starts a
  // scan at each announcement and a quick one can end between the two. Start clears it,
  // so EnableScheduler within the scheduled minute announces afresh.
  std::int64_t lastAnnounced_ = -1;
};

}  // namespace scansvc
