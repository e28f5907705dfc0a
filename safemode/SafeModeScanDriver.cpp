#include "safemode/SafeModeScanDriver.h"

#include <QCoreApplication>

#include "console/ConsoleEvents.h"

namespace safemode {

using hwconsole::HwEvent;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

bool EventRelay::event(QEvent* event) {
  if (hwconsole::AsHwEvent(event) == nullptr) return QObject::event(event);
  if (target_) QCoreApplication::sendEvent(target_.data(), event);
  return true;
}

SafeModeScanDriver::SafeModeScanDriver(scansvc::IScanEngine& engine, scansvc::IScanProfiles& profiles,
                                       std::string programFolder)
    : worker_(engine, profiles, *this, std::move(programFolder)) {
  // No post-scan recovery here, and the custom scan's own, smaller set of options.
  worker_.SetCustomScanSet(scansvc::CustomScanSet::kSafeMode);
}

SafeModeScanDriver::~SafeModeScanDriver() { worker_.Shutdown(); }

bool SafeModeScanDriver::StartSafeModeScan(int kind) { return worker_.StartScanWorker(kind, {}); }

void SafeModeScanDriver::RunCleaner(const QString& document) { worker_.RunCleanner(document.toStdString()); }

// The worker's events, on its thread: each posts its own copy.

void SafeModeScanDriver::NotifyCurrentScanItem(int stage, const std::string& item) {
  QCoreApplication::postEvent(&relay_, new HwEvent(hwconsole::kScanCurrentItem, stage, Q(item)));
}

void SafeModeScanDriver::NotifyThreatDetected(const scansvc::ScanThreatNotice& threat) {
  hwconsole::ScanThreatInfo info;
  info.name = Q(threat.threatName);
  info.object = Q(threat.item);
  info.category = Q(threat.category);
  info.threatId = threat.threatId;
  info.riskLevel = threat.riskLevel;
  info.adviseType = threat.adviseType;
  QCoreApplication::postEvent(
      &relay_, new hwconsole::RecordEvent<hwconsole::ScanThreatInfo>(hwconsole::kScanThreatDetected, std::move(info)));
}

void SafeModeScanDriver::NotifyCleanerResultsReady(const std::string& document) {
  QCoreApplication::postEvent(&relay_, new HwEvent(hwconsole::kCleanerResultsReady, 0, Q(document)));
}

void SafeModeScanDriver::NotifyScannerResultsReady(const std::string& document) {
  QCoreApplication::postEvent(&relay_, new HwEvent(hwconsole::kScannerResultsReady, 0, Q(document)));
}

void SafeModeScanDriver::NotifyCurrentClean(const std::string& item) {
  QCoreApplication::postEvent(&relay_, new HwEvent(hwconsole::kCurrentClean, 0, Q(item)));
}

}  // namespace safemode
