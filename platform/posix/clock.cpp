#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace platform {

namespace {

constexpr std::int64_t kNotFixed = INT64_MIN;
std::atomic<std::int64_t> gFixedMillis{kNotFixed};

void Fill(SYSTEMTIME* out, const std::tm& tm, std::int64_t millis) {
  out->wYear = static_cast<WORD>(tm.tm_year + 1900);
  out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  out->wDay = static_cast<WORD>(tm.tm_mday);
  out->wHour = static_cast<WORD>(tm.tm_hour);
  out->wMinute = static_cast<WORD>(tm.tm_min);
  out->wSecond = static_cast<WORD>(tm.tm_sec);
  out->wMilliseconds = static_cast<WORD>(((millis % 1000) + 1000) % 1000);
}

std::time_t Seconds(std::int64_t millis) {
  return static_cast<std::time_t>(millis >= 0 ? millis / 1000 : (millis - 999) / 1000);
}

}  // namespace

std::int64_t NowUnixMillis() {
  const std::int64_t fixed = gFixedMillis.load(std::memory_order_relaxed);
  if (fixed != kNotFixed) return fixed;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void GetSystemTime(SYSTEMTIME* utc) {
  const std::int64_t now = NowUnixMillis();
  const std::time_t seconds = Seconds(now);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  Fill(utc, tm, now);
}

void GetLocalTime(SYSTEMTIME* local) {
  const std::int64_t now = NowUnixMillis();
  const std::time_t seconds = Seconds(now);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  Fill(local, tm, now);
}

void SetFixedClock(std::optional<std::int64_t> unixMillis) {
  gFixedMillis.store(unixMillis ? *unixMillis : kNotFixed, std::memory_order_relaxed);
}

}  // namespace platform
