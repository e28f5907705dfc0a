// The two snapshots: the protection status and the machine's inventory.
#include <cstdint>
#include <exception>
#include <memory>

#include "clients/uploader/ClientInventory.h"
#include "clients/uploader/HwLogUploader.h"
#include "clients/uploader/HwULService.h"
#include "clients/uploader/RecordTime.h"
#include "clients/uploader/UploadSteps.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "xml/HwApSettings.h"
#include "xml/HwApStatistics.h"
#include "xml/HwComError.h"
#include "xml/HwScanSettings.h"
#include "xml/HwUpdateSettings.h"

using namespace HwULService;

namespace {

void GatherApSettings(SystemStatus& status) {
  CHwApSettingsFactory factory;
  if (factory.Initialize() != 1) return;
  const std::unique_ptr<CHwApSettings> settings = factory.GetApSetting();
  if (settings == nullptr) return;
  const std::optional<int> enabled = hwul::ReadNumber([&] { return settings->Enabled(); });
  if (enabled) status.status = *enabled != 0 ? "Enabled" : "Disabled";
  const std::optional<int> action = hwul::ReadNumber([&] { return settings->BadApplicationAction(); });
  if (action == 2) status.ActionOnThreatDetection = "Block";
  if (action == 4) status.ActionOnThreatDetection = "Disinfect/Quarantine";
}

Field ThreatsTillDate() {
  try {
    std::int32_t blocked = 0, quarantined = 0;
    CHwApStatistics::GetStatistics(blocked, quarantined);
    // Two large counts must not wrap into a negative total.
    return std::to_string(std::int64_t{blocked} + std::int64_t{quarantined});
  } catch (const CHwComError&) {
    return std::nullopt;
  }
}

Field UpdateSchedule() {
  CHwUpdateSettingsFactory factory;
  if (factory.Initailize() != 0) return std::nullopt;
  const std::unique_ptr<CHwUpdateSettings> settings = factory.GetUpdateSettings();
  if (settings == nullptr) return std::nullopt;
  const std::optional<int> automatic = hwul::ReadNumber([&] { return settings->AutomaticUpdate(); });
  if (!automatic) return std::nullopt;
  if (*automatic == 0) return "Disabled";
  const std::optional<int> hours = hwul::ReadNumber([&] { return settings->TimeInterval(); });
  if (!hours) return std::nullopt;
  return "Enabled(Time interval:" + std::to_string(*hours) + " hrs)";
}

std::optional<std::string> NextScan() {
  CHwScanSettingsFactory factory;
  if (factory.Initailize() != 1) return std::nullopt;
  const std::unique_ptr<CHwScanSchedule> schedule = factory.GetScanSchedule();
  if (schedule == nullptr) return std::nullopt;
  hwul::WeeklySchedule weekly;
  try {
    weekly.enabled = schedule->Enabled() != 0;
    if (!weekly.enabled) return std::nullopt;
    weekly.startTime = schedule->StartTime();
    weekly.days = {schedule->SunEnabled() != 0, schedule->MonEnabled() != 0, schedule->TueEnabled() != 0,
                   schedule->WedEnabled() != 0, schedule->ThuEnabled() != 0, schedule->FriEnabled() != 0,
                   schedule->SatEnabled() != 0};
  } catch (const CHwComError&) {
    return std::nullopt;
  }
  SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  return hwul::NextScheduledScan(weekly, now);
}

}  // namespace

void CHwAllLogUploader::StartUploadSystemStatus(std::string_view engineVersion, std::string_view globalEngineUpdate) {
  hwul::GuardMember("CHwAllLogUploader::StartUploadSystemStatus", [&] {
    constexpr std::string_view kOperation = "UploadSystemStatusLogData";
    const std::optional<std::string> url = hwul::ReportingServiceUrl(kOperation);
    if (!url) return;
    SystemStatus status;
    status.MacAddress = GetMacAddress();
    hwul::TraceField(status.MacAddress);
    status.IpAddress = GetLocalIpAddress();
    hwul::TraceLabelled("ipaddress", status.IpAddress);
    GatherApSettings(status);
    hwul::TraceField(status.status);
    hwul::TraceField(status.ActionOnThreatDetection);
    status.TotalThreatsDetectedTillDate = ThreatsTillDate();
    hwul::TraceField(status.TotalThreatsDetectedTillDate);
    status.LastUpdatePerformed = hwul::Read([] { return CHwApStatistics::GetLastUpdatePerfomed(); });
    hwul::TraceLabelled("Last UPdate PErformed", status.LastUpdatePerformed);
    status.DuviroDigineVersion = std::string(engineVersion);
    hwul::TraceLabelled("Threat Engine Version dll side", status.DuviroDigineVersion);
    status.GlobalDuviroDigineUpdated = std::string(globalEngineUpdate);
    hwul::TraceLabelled("Global DuviroDigine Update dll side", status.GlobalDuviroDigineUpdated);
    status.UpdateSchedule = UpdateSchedule();
    hwul::TraceField(status.UpdateSchedule);
    status.LastScanPerformed = hwul::Read([] { return CHwApStatistics::GetLastScanPerfomed(); });
    hwul::TraceLabelled("Last Scan Performed", status.LastScanPerformed);
    status.NextScanSchedule = NextScan().value_or("N/A");
    hwul::TraceLabelled("Next Schedule Datetime", status.NextScanSchedule);

    CHwULServiceT proxy(*url);
    bool accepted = false;
    hwul::ReportOutcome(proxy.UploadSystemStatusLogData(status, &accepted), "systemStatusLog   Success",
                        "systemStatusLog   fail");
  });
}

void CHwAllLogUploader::StartUpLoadClientLog() {
  hwul::GuardMember("CHwAllLogUploader::StartUpLoadClientLog", [] {
    constexpr std::string_view kOperation = "UploadClientLogData";
    const std::optional<std::string> url = hwul::ReportingServiceUrl(kOperation);
    if (!url) return;
    CleintLogInfo info;
    info.ClientName = GetComputerNameW();
    hwul::TraceLabelled("clientname", info.ClientName);
    info.IpAddress = GetLocalIpAddress();
    hwul::TraceLabelled("ipaddress", info.IpAddress);
    info.MacAddress = GetMacAddress();
    hwul::TraceLabelled("macaddress", info.MacAddress);
    info.DomainWorkGroup = GetDomainName();
    hwul::TraceLabelled("domainworkgroup", info.DomainWorkGroup);
    info.ProductName = "HW Quillon ";
    hwul::TraceLabelled("productname", info.ProductName);
    hwul::GatherInventory(info);

    CHwULServiceT proxy(*url);
    bool accepted = false;
    hwul::ReportOutcome(proxy.UploadClientLogData(&info, 1, &accepted), "ClientLog   Success", "ClientLog   fail");
  });
}
