#include "engine/threat/StatsSummary.h"

#include "engine/threat/DuviroDigineUtils.h"

namespace {

bool StampIfEmpty(std::string& time) {
  if (time.empty()) DuviroDigineUtils::GetCurrentDateTimeStampUTC(time);
  return !time.empty();
}

}  // namespace

StatsSummary::StatsSummary() { StatsSummary::Reset(); }

StatsSummary::~StatsSummary() = default;

bool StatsSummary::SetStartTime(std::string_view text) {
  startTime_.assign(text);
  return !startTime_.empty();
}

bool StatsSummary::StampStartTime() { return StampIfEmpty(startTime_); }

const std::string& StatsSummary::GetStartTime() const { return startTime_; }

bool StatsSummary::SetEndTime(std::string_view text) {
  endTime_.assign(text);
  return !endTime_.empty();
}

bool StatsSummary::StampEndTime() { return StampIfEmpty(endTime_); }

const std::string& StatsSummary::GetEndTime() const { return endTime_; }

void StatsSummary::Clear() { Reset(); }

void StatsSummary::Reset() {
  startTime_.clear();
  endTime_.clear();
}

ScannerStatsSummary::ScannerStatsSummary() { ScannerStatsSummary::Reset(); }

void ScannerStatsSummary::Reset() {
  StatsSummary::Reset();
  tracesScanned_.fill(0);
  tracesFound_.fill(0);
  threatsFound_ = 0;
  threatsIgnored_ = 0;
}

std::uint32_t ScannerStatsSummary::GetTracesScanned(std::size_t index) const {
  return index < kStatsCounterCount ? tracesScanned_[index] : 0;
}

std::uint32_t ScannerStatsSummary::GetTracesFound(std::size_t index) const {
  return index < kStatsCounterCount ? tracesFound_[index] : 0;
}

void ScannerStatsSummary::IncTracesScanned(std::size_t index) {
  if (index < kStatsCounterCount) ++tracesScanned_[index];
}

void ScannerStatsSummary::IncTracesFound(std::size_t index) {
  if (index < kStatsCounterCount) ++tracesFound_[index];
}

void ScannerStatsSummary::SetTracesScanned(std::size_t index, std::uint32_t value) {
  if (index < kStatsCounterCount) tracesScanned_[index] = value;
}

void ScannerStatsSummary::SetTracesFound(std::size_t index, std::uint32_t value) {
  if (index < kStatsCounterCount) tracesFound_[index] = value;
}

CleanerStatsSummary::CleanerStatsSummary() { CleanerStatsSummary::Reset(); }

void CleanerStatsSummary::Reset() {
  StatsSummary::Reset();
  threatsDeleted_ = 0;
  threatsQuarantined_ = 0;
  threatsIgnored_ = 0;
  threatsReportOnly_ = 0;
}
