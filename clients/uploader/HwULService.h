// The client of the reporting web service: its seven structures, in the service's field
// order, and the proxy with one method per operation. Every field is text; an unset
// field travels as a nil element.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "clients/uploader/SoapEnvelope.h"
#include "clients/uploader/SoapTransport.h"
#include "clients/uploader/UploaderLimits.h"

namespace HwULService {

using Field = std::optional<std::string>;
using hwul::NamedField;

// The service's namespace; it must match the server's.
inline constexpr std::string_view kServiceNamespace = "http://tempuri.org/";
inline constexpr std::string_view kServicePath = "/hwulservice/HwULService.asmx";

// Result codes, one per stage of a call; the first stage that fails gives the code.
enum SoapResult : int {
  kSoapSuccess = 0,
  kSoapInitializeError = 1,  // the HTTP client could not be set up
  kSoapGenerateError = 2,    // the request could not be written
  kSoapConnectError = 3,     // no connection, or the request could not be sent
  kSoapServerError = 4,      // the server answered with an HTTP error
  kSoapFaultError = 5,       // the service answered with a SOAP fault
  kSoapReadError = 6,        // the answer did not come whole, or not in time
  kSoapParseError = 7,       // the answer is not the operation's response
};
// A sentence for a result code, for the logs.
const char* SoapResultText(int code);

struct ManualScanLogInfo {
  static constexpr std::string_view kName = "ManualScanLogInfo";
  Field ClientName, MacAddress, DateTime, ScanType, TotalThreatsDetected, TotalThreatsCleaned, DefVersion, ScanStatus;
  std::array<NamedField, 8> Fields() const {
    return {{{"ClientName", &ClientName},
             {"MacAddress", &MacAddress},
             {"DateTime", &DateTime},
             {"ScanType", &ScanType},
             {"TotalThreatsDetected", &TotalThreatsDetected},
             {"TotalThreatsCleaned", &TotalThreatsCleaned},
             {"DefVersion", &DefVersion},
             {"ScanStatus", &ScanStatus}}};
  }
};

// The inventory; the service spells the structure so.
struct CleintLogInfo {
  static constexpr std::string_view kName = "CleintLogInfo";
  Field ClientName, IpAddress, MacAddress, DomainWorkGroup, ProductName, OSName, version, OSManufacturer, Processor,
      SystemName, SerialNumber, BootDevice, WindowsDirectory, SystemDirectory, RegisterUser, Organization,
      TotalPhysicalMemory, AvailablePhysicalMemory, PageingFile;
  std::array<NamedField, 19> Fields() const {
    return {{{"ClientName", &ClientName},
             {"IpAddress", &IpAddress},
             {"MacAddress", &MacAddress},
             {"DomainWorkGroup", &DomainWorkGroup},
             {"ProductName", &ProductName},
             {"OSName", &OSName},
             {"version", &version},
             {"OSManufacturer", &OSManufacturer},
             {"Processor", &Processor},
             {"SystemName", &SystemName},
             {"SerialNumber", &SerialNumber},
             {"BootDevice", &BootDevice},
             {"WindowsDirectory", &WindowsDirectory},
             {"SystemDirectory", &SystemDirectory},
             {"RegisterUser", &RegisterUser},
             {"Organization", &Organization},
             {"TotalPhysicalMemory", &TotalPhysicalMemory},
             {"AvailablePhysicalMemory", &AvailablePhysicalMemory},
             {"PageingFile", &PageingFile}}};
  }
};

struct UpdateLogInfo {
  static constexpr std::string_view kName = "UpdateLogInfo";
  Field ClientName, MacAddress, DateTime, ThreatName, UpdateStatus, UpdateSource, DefVersion;
  std::array<NamedField, 7> Fields() const {
    return {{{"ClientName", &ClientName},
             {"MacAddress", &MacAddress},
             {"DateTime", &DateTime},
             {"ThreatName", &ThreatName},
             {"UpdateStatus", &UpdateStatus},
             {"UpdateSource", &UpdateSource},
             {"DefVersion", &DefVersion}}};
  }
};

struct EventLogInfo {
  static constexpr std::string_view kName = "EventLogInfo";
  Field ClientName, MacAddress, DateTime, Module, Event;
  std::array<NamedField, 5> Fields() const {
    return {{{"ClientName", &ClientName},
             {"MacAddress", &MacAddress},
             {"DateTime", &DateTime},
             {"Module", &Module},
             {"Event", &Event}}};
  }
};

struct QuarantineLogInfo {
  static constexpr std::string_view kName = "QuarantineLogInfo";
  Field ClientName, MacAddress, DateTime, ThreatName, ThreatCategery, RiskLevel, Quarantinedby;
  std::array<NamedField, 7> Fields() const {
    return {{{"ClientName", &ClientName},
             {"MacAddress", &MacAddress},
             {"DateTime", &DateTime},
             {"ThreatName", &ThreatName},
             {"ThreatCategery", &ThreatCategery},
             {"RiskLevel", &RiskLevel},
             {"Quarantinedby", &Quarantinedby}}};
  }
};

// Sent without an item element: its fields stand directly in the parameter element.
struct SystemStatus {
  static constexpr std::string_view kName = "SystemStatus";
  Field MacAddress, IpAddress, status, ActionOnThreatDetection, TotalThreatsDetectedTillDate, LastUpdatePerformed,
      DuviroDigineVersion, GlobalDuviroDigineUpdated, UpdateSchedule, LastScanPerformed, NextScanSchedule;
  std::array<NamedField, 11> Fields() const {
    return {{{"MacAddress", &MacAddress},
             {"IpAddress", &IpAddress},
             {"status", &status},
             {"ActionOnThreatDetection", &ActionOnThreatDetection},
             {"TotalThreatsDetectedTillDate", &TotalThreatsDetectedTillDate},
             {"LastUpdatePerformed", &LastUpdatePerformed},
             {"DuviroDigineVersion", &DuviroDigineVersion},
             {"GlobalDuviroDigineUpdated", &GlobalDuviroDigineUpdated},
             {"UpdateSchedule", &UpdateSchedule},
             {"LastScanPerformed", &LastScanPerformed},
             {"NextScanSchedule", &NextScanSchedule}}};
  }
};

// The service's table leaves the real-time structure out; it takes the field order the
// log uploader fills.
struct RealTimeLogInfo {
  static constexpr std::string_view kName = "RealTimeLogInfo";
  Field ClientName, MacAddress, DateTime, ThreatName, RiskLevel, ActionTaken, DefVersion;
  std::array<NamedField, 7> Fields() const {
    return {{{"ClientName", &ClientName},
             {"MacAddress", &MacAddress},
             {"DateTime", &DateTime},
             {"ThreatName", &ThreatName},
             {"RiskLevel", &RiskLevel},
             {"ActionTaken", &ActionTaken},
             {"DefVersion", &DefVersion}}};
  }
};

// One proxy serves one call at a time and holds no connection between calls. The array
// methods write count items (the count itself is not sent); the boolean result is
// stored only when the call succeeds.
class CHwULServiceT {
 public:
  explicit CHwULServiceT(std::string url,
                         hwul::HttpTimeouts timeouts = {hwul::kConnectTimeoutMs, hwul::kRequestTimeoutMs});

  int UploadManualScanLogData(const ManualScanLogInfo* items, int count, bool* result);
  int UploadClientLogData(const CleintLogInfo* items, int count, bool* result);
  int UploadUpdateLogData(const UpdateLogInfo* items, int count, bool* result);
  int UploadEventLogData(const EventLogInfo* items, int count, bool* result);
  int UploadQuarantineLogData(const QuarantineLogInfo* items, int count, bool* result);
  int UploadSystemStatusLogData(const SystemStatus& status, bool* result);
  int UploadRealTimeLogData(const RealTimeLogInfo* items, int count, bool* result);

 private:
  template <typename Item>
  int CallArray(std::string_view operation, std::string_view parameter, const Item* items, int count, bool* result);
  int Call(std::string_view operation, const std::string& request, bool* result);

  std::string url_;
  hwul::HttpTimeouts timeouts_;
};

}  // namespace HwULService
