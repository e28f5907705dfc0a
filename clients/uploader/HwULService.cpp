#include "clients/uploader/HwULService.h"

#include <new>

#include "clients/uploader/SoapAnswer.h"

namespace HwULService {

const char* SoapResultText(int code) {
  switch (code) {
    case kSoapSuccess: return "The call succeeded.";
    case kSoapInitializeError: return "The HTTP client could not be set up.";
    case kSoapGenerateError: return "The request could not be written.";
    case kSoapConnectError: return "The server could not be reached, or the request could not be sent.";
    case kSoapServerError: return "The server answered with an HTTP error.";
    case kSoapFaultError: return "The service answered with a SOAP fault.";
    case kSoapReadError: return "The answer did not arrive whole or in time.";
    case kSoapParseError: return "The answer is not the service's response.";
    default: return "Unknown result code.";
  }
}

CHwULServiceT::CHwULServiceT(std::string url, hwul::HttpTimeouts timeouts)
    : url_(std::move(url)), timeouts_(timeouts) {}

template <typename Item>
int CHwULServiceT::CallArray(std::string_view operation, std::string_view parameter, const Item* items, int count,
                             bool* result) {
  if (count < 0 || (items == nullptr && count > 0)) return kSoapGenerateError;
  std::string request;
  try {
    hwul::SoapEnvelopeWriter writer(kServiceNamespace, operation);
    writer.OpenElement(parameter);
    for (int i = 0; i < count; ++i) {
      writer.OpenElement(Item::kName);
      writer.WriteFields(items[i].Fields());
      writer.CloseElement();
    }
    writer.CloseElement();
    request = writer.Finish();
  } catch (const std::bad_alloc&) {
    return kSoapGenerateError;
  }
  return Call(operation, request, result);
}

int CHwULServiceT::Call(std::string_view operation, const std::string& request, bool* result) {
  const hwul::HttpAnswer answer =
      hwul::PostSoapRequest(url_, std::string(kServiceNamespace) + std::string(operation), request, timeouts_);
  switch (answer.stage) {
    case hwul::PostStage::InitFailed: return kSoapInitializeError;
    case hwul::PostStage::ConnectFailed: return kSoapConnectError;
    case hwul::PostStage::ReadFailed: return kSoapReadError;
    case hwul::PostStage::Answered: break;
  }
  const hwul::SoapAnswer parsed = hwul::ParseSoapAnswer(answer.body, kServiceNamespace, operation);
  // A service sends its faults with status 500: the fault is the better account.
  if (parsed.kind == hwul::AnswerKind::Fault) return kSoapFaultError;
  if (answer.status < 200 || answer.status > 299) return kSoapServerError;
  if (parsed.kind != hwul::AnswerKind::Result) return kSoapParseError;
  if (result != nullptr) *result = parsed.result;
  return kSoapSuccess;
}

int CHwULServiceT::UploadManualScanLogData(const ManualScanLogInfo* items, int count, bool* result) {
  return CallArray("UploadManualScanLogData", "ManualScanloginfo", items, count, result);
}

int CHwULServiceT::UploadClientLogData(const CleintLogInfo* items, int count, bool* result) {
  return CallArray("UploadClientLogData", "Clientloginfo", items, count, result);
}

int CHwULServiceT::UploadUpdateLogData(const UpdateLogInfo* items, int count, bool* result) {
  return CallArray("UploadUpdateLogData", "Updateloginfo", items, count, result);
}

int CHwULServiceT::UploadEventLogData(const EventLogInfo* items, int count, bool* result) {
  return CallArray("UploadEventLogData", "Eventloginfo", items, count, result);
}

int CHwULServiceT::UploadQuarantineLogData(const QuarantineLogInfo* items, int count, bool* result) {
  return CallArray("UploadQuarantineLogData", "Quarantineloginfo", items, count, result);
}

int CHwULServiceT::UploadRealTimeLogData(const RealTimeLogInfo* items, int count, bool* result) {
  return CallArray("UploadRealTimeLogData", "RealTimeloginfo", items, count, result);
}

int CHwULServiceT::UploadSystemStatusLogData(const SystemStatus& status, bool* result) {
  constexpr std::string_view kOperation = "UploadSystemStatusLogData";
  std::string request;
  try {
    hwul::SoapEnvelopeWriter writer(kServiceNamespace, kOperation);
    writer.OpenElement("SysStatusloginfo");
    writer.WriteFields(status.Fields());
    writer.CloseElement();
    request = writer.Finish();
  } catch (const std::bad_alloc&) {
    return kSoapGenerateError;
  }
  return Call(kOperation, request, result);
}

}  // namespace HwULService
