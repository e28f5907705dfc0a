#include "console/status/StatusTexts.h"

#include <memory>

#include "clients/uploader/RecordTexts.h"
#include "clients/uploader/RecordTime.h"
#include "platform/clock.h"
#include "xml/HwComError.h"
#include "xml/HwScanSettings.h"

namespace hwstatus {

std::string RiskLevelText(int level) {
  static constexpr const char* kLevels[] = {"Severe", "High", "Elevated", "Moderate", "Low"};
  return level >= 1 && level <= 5 ? kLevels[level - 1] : "";
}

std::string QuarantinedByText(int source) { return hwul::QuarantinedByText(source).value_or("Realtime Protection"); }

std::string ShortenedPath(std::string_view path) {
  // A host path is cut at its own separator.
  const char separator = !path.empty() && path[0] == '/' ? '/' : '\\';
  const std::size_t first = path.find(separator);
  const std::size_t headEnd = first == std::string_view::npos ? 0 : first + 1;
  const std::string_view head = path.substr(0, headEnd);
  const std::string_view rest = path.substr(headEnd);
  const std::size_t next = rest.find(separator);
  const std::string_view second = next == std::string_view::npos ? std::string_view() : rest.substr(0, next + 1);
  const std::size_t last = rest.rfind(separator);
  const std::string_view tail = last == std::string_view::npos ? rest : rest.substr(last);
  std::string shortened(head);
  shortened += second;
  shortened += ".....";
  shortened += tail;
  return shortened;
}

std::string NextScheduledScanText() {
  hwul::WeeklySchedule weekly;
  try {
    CHwScanSettingsFactory factory;
    if (factory.Initailize() != 1) return "N/A";
    const std::unique_ptr<CHwScanSchedule> schedule = factory.GetScanSchedule();
    if (schedule == nullptr) return "N/A";
    if (schedule->Enabled() == 0) return "Disabled";
    weekly.enabled = true;
    weekly.startTime = schedule->StartTime();
    weekly.days = {schedule->SunEnabled() != 0, schedule->MonEnabled() != 0, schedule->TueEnabled() != 0,
                   schedule->WedEnabled() != 0, schedule->ThuEnabled() != 0, schedule->FriEnabled() != 0,
                   schedule->SatEnabled() != 0};
  } catch (const CHwComError&) {
    return "N/A";
  }
  SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  return hwul::NextScheduledScan(weekly, now).value_or("N/A");
}

}  // namespace hwstatus
