#include "services/ap/HwApControl.h"

#include "platform/debug_output.h"
#include "services/ap/ApCallbacks.h"
#include "services/frame/BusAccess.h"
#include "services/frame/BusText.h"

namespace apsvc {

using svcframe::RepairUtf8;

CHwApControl::CHwApControl(svcframe::ServiceContext& context, ApControl& control, IApEngine& engine)
    : AdaptorInterfaces(context.connection, kApControlPath), context_(context), control_(control) {
  registerAdaptor();
  SetReportTarget(&engine, this);
}

CHwApControl::~CHwApControl() {
  SetReportTarget(nullptr, nullptr);
  unregisterAdaptor();
}

void CHwApControl::Caller() { context_.clients.Add(svcframe::RequireAllowedCaller(getObject(), context_.policy)); }

int32_t CHwApControl::GetApStatus() {
  Caller();
  return static_cast<int32_t>(control_.GetApStatus());
}

int32_t CHwApControl::SartAp() {
  Caller();
  return static_cast<int32_t>(control_.SartAp());
}

void CHwApControl::StopAp() {
  Caller();
  control_.StopAp();
}

void CHwApControl::AllowPids(const std::vector<int32_t>& pPids) {
  Caller();
  control_.AllowPids(pPids);
}

void CHwApControl::ApplySettings() {
  Caller();
  control_.ApplySettings();
}

std::tuple<std::string, std::string, std::string> CHwApControl::QueryThreatDetails(const int32_t& lngThreatId) {
  Caller();
  const ThreatDetailTexts texts = control_.QueryThreatDetails(lngThreatId);
  return {RepairUtf8(texts.description), RepairUtf8(texts.advice), RepairUtf8(texts.definitionsVersion)};
}

void CHwApControl::NotifyThreatDetected(int threatId, const std::string& quarantineId, const std::string& name,
                                        const std::string& category, const std::string& object, int level) {
  context_.loop.Post([this, threatId, quarantineId = RepairUtf8(quarantineId), name = RepairUtf8(name),
                      category = RepairUtf8(category), object = RepairUtf8(object), level] {
    try {
      emitThreatDetected(threatId, quarantineId, name, category, object, level);
    } catch (const sdbus::Error& error) {
      platform::OutputDebugString("ThreatDetected: " + error.getName() + ": " + error.getMessage());
    }
  });
}

CHwQuarantineControl::CHwQuarantineControl(svcframe::ServiceContext& context, QuarantineControl& control)
    : AdaptorInterfaces(context.connection, kQuarantineControlPath), context_(context), control_(control) {
  registerAdaptor();
}

CHwQuarantineControl::~CHwQuarantineControl() { unregisterAdaptor(); }

void CHwQuarantineControl::Caller() {
  context_.clients.Add(svcframe::RequireAllowedCaller(getObject(), context_.policy));
}

std::vector<std::string> CHwQuarantineControl::GetQurantinedRecords() {
  Caller();
  std::vector<std::string> records = control_.GetQurantinedRecords();
  for (std::string& record : records) record = RepairUtf8(record);
  return records;
}

void CHwQuarantineControl::UnQuarantine(const std::string& bstrQurantineId) {
  Caller();
  control_.UnQuarantine(bstrQurantineId);
}

void CHwQuarantineControl::DeleteQurantineThreat(const std::string& bstrQurantineId) {
  Caller();
  control_.DeleteQurantineThreat(bstrQurantineId);
}

std::tuple<std::string, std::string> CHwQuarantineControl::GetFirstQurantineRecord() {
  Caller();
  const QuarantineEntry entry = control_.GetFirstQurantineRecord();
  return {RepairUtf8(entry.id), RepairUtf8(entry.record)};
}

std::tuple<std::string, std::string> CHwQuarantineControl::GetNextQurantineRecord(const std::string& bstrPrevId) {
  Caller();
  const QuarantineEntry entry = control_.GetNextQurantineRecord(bstrPrevId);
  return {RepairUtf8(entry.id), RepairUtf8(entry.record)};
}

std::string CHwQuarantineControl::GetQurantineRecord(const std::string& bstrQurantinrId) {
  Caller();
  return RepairUtf8(control_.GetQurantineRecord(bstrQurantinrId));
}

std::string CHwQuarantineControl::QurantineFile(const std::string& bstrFilePath) {
  Caller();
  return RepairUtf8(control_.QurantineFile(bstrFilePath));
}

void CHwQuarantineControl::DeleteQuarantine(const int32_t& lngAge) {
  Caller();
  control_.DeleteQuarantine(lngAge);
}

}  // namespace apsvc
