// Statistics of one scan and of one cleaning run, carried by the results document.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "include/TraceKinds.h"

// Scanned and found traces are counted per trace kind, by the kind's counter index.
inline constexpr std::size_t kStatsCounterCount = 20;

namespace trace_kinds {

constexpr bool CountersFit() {
  for (const TraceKindInfo& info : kAll) {
    if (info.counterIndex != kNoStatsCounter &&
        (info.counterIndex < 0 || static_cast<std::uint32_t>(info.counterIndex) >= kStatsCounterCount)) {
      return false;
    }
  }
  return true;
}
static_assert(CountersFit(), "a trace counter lies outside the scan statistics");

}  // namespace trace_kinds

class StatsSummary {
 public:
  StatsSummary();
  virtual ~StatsSummary();

  // Stores the text; true when it is not empty. A null text stores an empty one.
  virtual bool SetStartTime(std::string_view text);
  bool SetStartTime(const char* text) { return SetStartTime(text ? std::string_view(text) : std::string_view()); }
  // Stamps the current UTC time only when no time is set; true when one is set afterwards.
  virtual bool StampStartTime();
  virtual const std::string& GetStartTime() const;
  virtual bool SetEndTime(std::string_view text);
  bool SetEndTime(const char* text) { return SetEndTime(text ? std::string_view(text) : std::string_view()); }
  virtual bool StampEndTime();
  virtual const std::string& GetEndTime() const;
  virtual void Clear();
  virtual void Reset();

 protected:
  StatsSummary(const StatsSummary&) = default;
  StatsSummary& operator=(const StatsSummary&) = default;

 private:
  std::string startTime_;
  std::string endTime_;
};

class ScannerStatsSummary : public StatsSummary {
 public:
  ScannerStatsSummary();
  void Reset() override;

  // An index at or beyond kStatsCounterCount reads 0 and is never written.
  std::uint32_t GetTracesScanned(std::size_t index) const;
  std::uint32_t GetTracesFound(std::size_t index) const;
  void IncTracesScanned(std::size_t index);
  void IncTracesFound(std::size_t index);
  void SetTracesScanned(std::size_t index, std::uint32_t value);
  void SetTracesFound(std::size_t index, std::uint32_t value);

  std::uint32_t GetThreatsFound() const { return threatsFound_; }
  void IncThreatsFound() { ++threatsFound_; }
  void SetThreatsFound(std::uint32_t value) { threatsFound_ = value; }
  std::uint32_t GetThreatsIgnored() const { return threatsIgnored_; }
  void IncThreatsIgnored() { ++threatsIgnored_; }
  void SetThreatsIgnored(std::uint32_t value) { threatsIgnored_ = value; }

 private:
  std::array<std::uint32_t, kStatsCounterCount> tracesScanned_{};
  std::array<std::uint32_t, kStatsCounterCount> tracesFound_{};
  std::uint32_t threatsFound_ = 0;
  std::uint32_t threatsIgnored_ = 0;
};

class CleanerStatsSummary : public StatsSummary {
 public:
  CleanerStatsSummary();
  void Reset() override;

  std::uint32_t GetThreatsDeleted() const { return threatsDeleted_; }
  void IncThreatsDeleted() { ++threatsDeleted_; }
  void SetThreatsDeleted(std::uint32_t value) { threatsDeleted_ = value; }
  std::uint32_t GetThreatsQuarantined() const { return threatsQuarantined_; }
  void IncThreatsQuarantined() { ++threatsQuarantined_; }
  void SetThreatsQuarantined(std::uint32_t value) { threatsQuarantined_ = value; }
  std::uint32_t GetThreatsIgnored() const { return threatsIgnored_; }
  void IncThreatsIgnored() { ++threatsIgnored_; }
  void SetThreatsIgnored(std::uint32_t value) { threatsIgnored_ = value; }
  std::uint32_t GetThreatsReportOnly() const { return threatsReportOnly_; }
  void IncThreatsReportOnly() { ++threatsReportOnly_; }
  void SetThreatsReportOnly(std::uint32_t value) { threatsReportOnly_ = value; }

 private:
  std::uint32_t threatsDeleted_ = 0;
  std::uint32_t threatsQuarantined_ = 0;
  std::uint32_t threatsIgnored_ = 0;
  std::uint32_t threatsReportOnly_ = 0;
};
