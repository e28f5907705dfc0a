#include "services/scan/HwScanControl.h"

#include "platform/debug_output.h"
#include "services/frame/BusAccess.h"
#include "services/frame/BusText.h"

namespace scansvc {

using svcframe::RepairUtf8;

CHwScanControl::CHwScanControl(svcframe::ServiceContext& context, ScanControl& control)
    : AdaptorInterfaces(context.connection, kScanControlPath), context_(context), control_(control) {
  registerAdaptor();
}

CHwScanControl::~CHwScanControl() { unregisterAdaptor(); }

std::string CHwScanControl::Caller() {
  std::string caller = svcframe::RequireAllowedCaller(getObject(), context_.policy);
  context_.clients.Add(caller);
  return caller;
}

void CHwScanControl::Started(bool started) {
  if (!started) throw sdbus::Error(kScanRunningError, "A scan is already running");
}

void CHwScanControl::DoCustomScan() { Started(control_.DoCustomScan(Caller())); }
void CHwScanControl::DoQuickScan() { Started(control_.DoQuickScan(Caller())); }
void CHwScanControl::DoDeepScan() { Started(control_.DoDeepScan(Caller())); }
void CHwScanControl::RunContextScanner(const std::string& bstrPath) {
  Started(control_.RunContextScanner(Caller(), bstrPath));
}

void CHwScanControl::StopScan() {
  Caller();
  control_.StopScan();
}

void CHwScanControl::PauseScan() {
  Caller();
  control_.PauseScan();
}

void CHwScanControl::ResumeScan() {
  Caller();
  control_.ResumeScan();
}

void CHwScanControl::RunCleanner(const std::string& bstrCeanXml) {
  Caller();
  control_.RunCleanner(bstrCeanXml);
}

void CHwScanControl::CancelClean() {
  Caller();
  control_.CancelClean();
}

void CHwScanControl::StopScannerWithoutClean() {
  Caller();
  control_.StopScannerWithoutClean();
}

void CHwScanControl::EnableScheduler() {
  Caller();
  control_.EnableScheduler();
}

void CHwScanControl::DisableScheduler() {
  Caller();
  control_.DisableScheduler();
}

template <class Emit>
void CHwScanControl::Raise(const char* event, Emit emit) {
  context_.loop.Post([event, emit = std::move(emit)] {
    try {
      emit();
    } catch (const sdbus::Error& error) {
      platform::OutputDebugString(std::string(event) + ": " + error.getName() + ": " + error.getMessage());
    }
  });
}

void CHwScanControl::NotifyCurrentScanItem(int stage, const std::string& item) {
  Raise("CurrentScanItem", [this, stage, item = RepairUtf8(item)] { emitCurrentScanItem(stage, item); });
}

void CHwScanControl::NotifyThreatDetected(const std::string& threatName, const std::string& item,
                                          const std::string& category, int threatId, int riskLevel, int adviseType) {
  Raise("ThreatDetected", [this, name = RepairUtf8(threatName), item = RepairUtf8(item),
                           category = RepairUtf8(category), threatId, riskLevel, adviseType] {
    emitThreatDetected(name, item, category, threatId, riskLevel, adviseType);
  });
}

void CHwScanControl::NotifyCleanerResultsReady(const std::string& document) {
  Raise("CleanerResultsReady", [this, document = RepairUtf8(document)] { emitCleanerResultsReady(document); });
}

void CHwScanControl::NotifyScannerResultsReady(const std::string& document) {
  Raise("ScannerResultsReady", [this, document = RepairUtf8(document)] { emitScannerResultsReady(document); });
}

void CHwScanControl::NotifyStartScheduledScan() {
  Raise("StartScheduledScan", [this] { emitStartScheduledScan(); });
}

void CHwScanControl::NotifyCurrentClean(const std::string& item) {
  Raise("CurrentClean", [this, item = RepairUtf8(item)] { emitCurrentClean(item); });
}

void CHwScanControl::NotifyQurantinedItem(const std::string& text) {
  Raise("QurantinedItem", [this, text = RepairUtf8(text)] { emitQurantinedItem(text); });
}

}  // namespace scansvc
