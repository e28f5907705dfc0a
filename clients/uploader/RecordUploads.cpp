// The five uploads of a stored record: read it, name the machine, send one item.
#include <exception>
#include <memory>

#include "clients/uploader/HwLogUploader.h"
#include "clients/uploader/HwULService.h"
#include "clients/uploader/RecordTexts.h"
#include "clients/uploader/RecordTime.h"
#include "clients/uploader/UploadSteps.h"
#include "platform/debug_output.h"
#include "xml/HwEventRecord.h"
#include "xml/HwQuarantineRecord.h"
#include "xml/HwRealTimeRecord.h"
#include "xml/HwResults.h"
#include "xml/HwUpdateRecord.h"

using namespace HwULService;

namespace {

template <typename Item>
using Method = int (CHwULServiceT::*)(const Item*, int, bool*);

// Who sent it and when: every record upload begins so.
template <typename Item>
void Identify(Item& item, std::string_view fileName) {
  item.ClientName = CHwAllLogUploader::GetComputerNameW();
  item.MacAddress = CHwAllLogUploader::GetMacAddress();
  item.DateTime = hwul::FormatRecordDateTime(hwul::ParseRecordFileStamp(fileName));
  hwul::TraceField(item.ClientName);
  hwul::TraceField(item.MacAddress);
  hwul::TraceField(item.DateTime);
}

// The shared sequence. gather reads the record at the path into the item and answers
// false when the record cannot be read. Answers the call's result code, or none when
// nothing was sent.
template <typename Item, typename Gather>
std::optional<int> SendRecord(std::string_view operation, std::string_view folder, std::string_view fileName,
                              Gather gather, Method<Item> method) {
  const std::optional<std::string> url = hwul::ReportingServiceUrl(operation);
  if (!url) return std::nullopt;
  const std::optional<std::string> path = hwul::RecordPath(operation, folder, fileName);
  if (!path) return std::nullopt;
  Item item;
  if (!gather(*path, item)) {
    hwul::ReportUnreadableRecord(operation, *path);
    return std::nullopt;
  }
  CHwULServiceT proxy(*url);
  bool accepted = false;
  return (proxy.*method)(&item, 1, &accepted);
}

void Report(const std::optional<int>& code, std::string_view success, std::string_view failure) {
  if (code) hwul::ReportOutcome(*code, success, failure);
}

Field Decimal(const std::optional<int>& value) {
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

}  // namespace

BOOL CHwAllLogUploader::UploadManualScanLog(std::string_view fileName) {
  hwul::GuardMember("CHwAllLogUploader::UploadManualScanLog", [&] {
    const auto gather = [&](const std::string& path, ManualScanLogInfo& item) {
      CHwResultsFactory factory;
      if (factory.InitializeWithFile(path) != 1) return false;
      const std::unique_ptr<CHwScanSummary> summary = factory.GetScanSummary();
      if (summary == nullptr) return false;
      Identify(item, fileName);
      item.ScanType = hwul::Read([&] { return summary->ScanType(); });
      item.TotalThreatsDetected = Decimal(hwul::ReadNumber([&] { return summary->ThreatsFound(); }));
      item.TotalThreatsCleaned = Decimal(hwul::ReadNumber([&] { return summary->ThreatsCleaned(); }));
      item.DefVersion = Decimal(hwul::ReadNumber([&] { return summary->DefVersion(); }));
      item.ScanStatus = "Completed";
      for (const auto* field : {&item.ScanType, &item.TotalThreatsDetected, &item.TotalThreatsCleaned, &item.DefVersion,
                                &item.ScanStatus}) {
        hwul::TraceField(*field);
      }
      return true;
    };
    Report(SendRecord<ManualScanLogInfo>("UploadManualScanLogData", "ManualScan", fileName, gather,
                                         &CHwULServiceT::UploadManualScanLogData),
           "UploadManualScanLogData Success", "UploadManualScanLogData   fail");
  });
  return 0;
}

BOOL CHwAllLogUploader::UploadUpdateLog(std::string_view fileName) {
  hwul::GuardMember("CHwAllLogUploader::UploadUpdateLog", [&] {
    const auto gather = [&](const std::string& path, UpdateLogInfo& item) {
      CHwUpdateLogFactory factory;
      if (factory.Initialize(path) != 1) return false;
      const std::unique_ptr<CHwUpdateLog> record = factory.GetUpdateLog();
      if (record == nullptr) return false;
      Identify(item, fileName);
      item.UpdateStatus = hwul::Read([&] { return record->Status(); });
      item.UpdateSource = hwul::Read([&] { return record->Source(); });
      item.DefVersion = hwul::Read([&] { return record->LatestDownloadedVersion(); });
      for (const auto* field : {&item.UpdateStatus, &item.UpdateSource, &item.DefVersion}) hwul::TraceField(*field);
      return true;
    };
    Report(SendRecord<UpdateLogInfo>("UploadUpdateLogData", "Update", fileName, gather,
                                     &CHwULServiceT::UploadUpdateLogData),
           "UploadUpdateLogData   Success", "UploadUpdateLogData   fail");
  });
  return 0;
}

void CHwAllLogUploader::StartUploadRealtimeLog(std::string_view fileName) {
  hwul::GuardMember("CHwAllLogUploader::StartUploadRealtimeLog", [&] {
    const auto gather = [&](const std::string& path, RealTimeLogInfo& item) {
      CHwApResultsFactory factory;
      if (factory.Initialize(path) != 1) return false;
      const std::unique_ptr<CHwApResult> record = factory.GetApResult();
      if (record == nullptr) return false;
      Identify(item, fileName);
      item.ThreatName = hwul::Read([&] { return record->ThreatName(); });
      item.RiskLevel = hwul::RiskLevelText(hwul::ReadNumber([&] { return record->ThreatLevel(); }));
      const std::optional<int> action = hwul::ReadNumber([&] { return record->ActionTaken(); });
      if (action == 2) item.ActionTaken = "Blocked";
      if (action == 4) item.ActionTaken = "Quarantined";
      item.DefVersion = hwul::Read([&] { return record->DefVersion(); });
      for (const auto* field : {&item.ThreatName, &item.RiskLevel, &item.ActionTaken, &item.DefVersion}) {
        hwul::TraceField(*field);
      }
      return true;
    };
    const std::optional<int> code = SendRecord<RealTimeLogInfo>("UploadRealTimeLogData", "Realtime", fileName, gather,
                                                                &CHwULServiceT::UploadRealTimeLogData);
    Report(code, "UploadRealTimeLogData   Success", "UploadRealTimeLogData   fail");
    if (code && *code != kSoapSuccess) platform::OutputDebugString(SoapResultText(*code));
  });
}

void CHwAllLogUploader::StartUploadEventLog(std::string_view fileName) {
  hwul::GuardMember("CHwAllLogUploader::StartUploadEventLog", [&] {
    const auto gather = [&](const std::string& path, EventLogInfo& item) {
      CHwEventLogFactory factory;
      if (factory.Initialize(path) != 1) return false;
      const std::unique_ptr<CHwEventLog> record = factory.GetEventLog();
      if (record == nullptr) return false;
      Identify(item, fileName);
      item.Module = hwul::Read([&] { return record->Module(); });
      item.Event = hwul::Read([&] { return record->Event(); });
      hwul::TraceField(item.Module);
      hwul::TraceField(item.Event);
      return true;
    };
    Report(SendRecord<EventLogInfo>("UploadEventLogData", "Event", fileName, gather,
                                    &CHwULServiceT::UploadEventLogData),
           "UploadEventLogData   Success", "UploadEventLogData   fail");
  });
}

void CHwAllLogUploader::StartUploadQuarantineLog(std::string_view fileName) {
  hwul::GuardMember("CHwAllLogUploader::StartUploadQuarantineLog", [&] {
    const auto gather = [&](const std::string& path, QuarantineLogInfo& item) {
      CHwQurantineResultFactory factory;
      if (factory.InitializeWithFile(path) != 0) return false;
      const std::unique_ptr<CHwQurantineResult> record = factory.GetQurantineResults();
      if (record == nullptr) return false;
      item.ClientName = GetComputerNameW();
      item.MacAddress = GetMacAddress();
      const Field stamp = hwul::Read([&] { return record->DateTime(); });
      item.DateTime = hwul::FormatRecordDateTime(stamp ? hwul::ParseRecordUtcTime(*stamp) : std::nullopt);
      item.ThreatName = hwul::Read([&] { return record->ThreatName(); });
      item.ThreatCategery = hwul::Read([&] { return record->CategoryName(); });
      item.RiskLevel = hwul::RiskLevelText(hwul::ReadNumber([&] { return record->ThreatLevel(); }));
      item.Quarantinedby = hwul::QuarantinedByText(hwul::ReadNumber([&] { return record->Source(); }));
      for (const auto* field : {&item.ClientName, &item.MacAddress, &item.DateTime, &item.ThreatName,
                                &item.ThreatCategery, &item.RiskLevel, &item.Quarantinedby}) {
        hwul::TraceField(*field);
      }
      return true;
    };
    Report(SendRecord<QuarantineLogInfo>("UploadQuarantineLogData", "quarantine", fileName, gather,
                                         &CHwULServiceT::UploadQuarantineLogData),
           "UploadQuarantineLogData   Success", "UploadQuarantineLogData   fail");
  });
}
