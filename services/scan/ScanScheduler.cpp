#include "services/scan/ScanScheduler.h"

#include <climits>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/debug_output.h"
#include "xml/HwComError.h"
#include "xml/HwScanSettings.h"

namespace scansvc {
namespace {

// Leading blanks, a sign and digits, as the C library's conversion reads them; 0 for none.
int LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) value = INT_MAX;
  }
  return static_cast<int>(negative ? -value : value);
}

std::int64_t MinuteKey(const SYSTEMTIME& t) {
  return ((((static_cast<std::int64_t>(t.wYear) * 13 + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60) + t.wMinute;
}

}  // namespace

void ParseStartTime(std::string_view text, int& hour, int& minute) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    hour = 0;
    minute = LeadingNumber(text);
  } else {
    hour = LeadingNumber(text.substr(0, colon));
    minute = LeadingNumber(text.substr(colon + 1));
  }
}

CHwScanScheduler::CHwScanScheduler(IScanEvents& events, svcframe::TimerClock& clock) : events_(events), clock_(clock) {}

CHwScanScheduler::~CHwScanScheduler() { Stop(); }

void CHwScanScheduler::Start() {
  Stop();
  stop_ = false;
  lastAnnounced_ = -1;
  if (!LoadSchedule()) return;
  timer_ = std::make_unique<svcframe::PeriodicTimer>(clock_, 0, kScheduleCheckPeriodMs);
  thread_ = std::thread([this] { ThreadProc(); });
}

void CHwScanScheduler::Stop() {
  stop_ = true;
  if (timer_ != nullptr) timer_->Cancel();
  if (thread_.joinable()) thread_.join();
  timer_.reset();
}

bool CHwScanScheduler::LoadSchedule() {
  int enabled = 0;
  try {
    CHwScanSettingsFactory factory;
    factory.Initailize();
    const std::unique_ptr<CHwScanSchedule> schedule = factory.GetScanSchedule();
    if (schedule == nullptr) return false;
    const int days[7] = {schedule->SunEnabled(), schedule->MonEnabled(), schedule->TueEnabled(), schedule->WedEnabled(),
                         schedule->ThuEnabled(), schedule->FriEnabled(), schedule->SatEnabled()};
    std::copy(std::begin(days), std::end(days), days_);
    ParseStartTime(schedule->StartTime(), hour_, minute_);
    enabled = schedule->Enabled();
  } catch (const CHwComError&) {
    platform::OutputDebugString("The scan schedule cannot be read");
    return false;
  }
  char line[64];
  std::snprintf(line, sizeof line, "%d-%d-%d-%d-%d-%d-%d", days_[0], days_[1], days_[2], days_[3], days_[4], days_[5],
                days_[6]);
  platform::OutputDebugString(line);
  return enabled != 0;
}

void CHwScanScheduler::ThreadProc() {
  while (!stop_) {
    if (!timer_->Wait()) break;
    if (!stop_) CheckNow();
  }
}

void CHwScanScheduler::CheckNow() {
  static const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  const int day = now.wDayOfWeek % 7;
  platform::OutputDebugString(kDays[day]);
  if (days_[day] == 0 || !IsScheduledTime()) return;
  const std::int64_t key = MinuteKey(now);
  if (key == lastAnnounced_) return;
  lastAnnounced_ = key;
  events_.NotifyStartScheduledScan();
}

bool CHwScanScheduler::IsScheduledTime() const {
  SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  char line[64];
  std::snprintf(line, sizeof line, "Current Time %d:%d", now.wHour, now.wMinute);
  platform::OutputDebugString(line);
  std::snprintf(line, sizeof line, "Scheduled Time %d:%d", hour_, minute_);
  platform::OutputDebugString(line);
  return now.wHour == hour_ && now.wMinute == minute_;
}

}  // namespace scansvc
