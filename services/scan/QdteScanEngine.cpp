#include "services/scan/QdteScanEngine.h"

#include <atomic>
#include <cstdint>

#include "include/LurcaEvents.h"
#include "include/Qdte.h"
#include "platform/text.h"
#include "platform/win_types.h"

namespace scansvc {

namespace {

// The engine's callbacks carry no context: the one worker's progress, per callback.
std::atomic<IScanProgress*> gStage{nullptr};
std::atomic<IScanProgress*> gDetail{nullptr};
std::atomic<IScanProgress*> gCleaner{nullptr};
std::atomic<IScanProgress*> gQuarantine{nullptr};

std::string Text(const QDFW_WCHAR* text) { return text == nullptr ? std::string() : platform::Utf16ToUtf8(text); }

QDFW_BOOL OnStage(int32_t stage) {
  if (IScanProgress* progress = gStage.load()) progress->OnStage(stage);
  return TRUE;
}

QDFW_BOOL OnDetail(int32_t stage, int32_t, const QDFW_WCHAR* threatName, const QDFW_WCHAR* item,
                   const QDFW_WCHAR* category, int32_t threatId, int32_t, int32_t) {
  IScanProgress* progress = gDetail.load();
  if (progress == nullptr) return TRUE;
  return progress->OnItem(stage, Text(threatName), Text(item), Text(category), threatId) ? TRUE : FALSE;
}

QDFW_BOOL OnClean(int32_t, const QDFW_WCHAR*, int32_t, const QDFW_WCHAR* item) {
  IScanProgress* progress = gCleaner.load();
  return progress == nullptr || progress->OnClean(Text(item)) ? TRUE : FALSE;
}

QDFW_BOOL OnQuarantine(void*, const QDFW_WCHAR* text, int32_t action, int32_t succeeded) {
  if (IScanProgress* progress = gQuarantine.load()) progress->OnQuarantine(Text(text), action, succeeded != 0);
  return TRUE;
}

std::u16string Wide(std::string_view text) { return platform::Utf8ToUtf16(text); }

}  // namespace

bool QdteScanEngine::Open(std::string_view definitionsFolder, std::string_view quarantineFolder) {
  return QdfwOpenDuviroDigineW(Wide(definitionsFolder).c_str(), Wide(quarantineFolder).c_str()) != FALSE;
}

bool QdteScanEngine::Close() {
  const bool closed = QdfwCloseDuviroDigine() != FALSE;
  // The run's progress goes with it.
  for (std::atomic<IScanProgress*>* progress : {&gStage, &gDetail, &gCleaner, &gQuarantine}) *progress = nullptr;
  return closed;
}

bool QdteScanEngine::ResetScanOptions() { return QdfwResetScanOptions() != FALSE; }

bool QdteScanEngine::SetStageCallback(IScanProgress* progress) {
  gStage = progress;
  return QdfwSetScanProgressStateCallback(&scansvc::OnStage) != FALSE;
}

bool QdteScanEngine::SetDetailCallback(IScanProgress* progress) {
  gDetail = progress;
  return QdfwSetScanProgressDetailCallbackW(&scansvc::OnDetail) != FALSE;
}

bool QdteScanEngine::SetCleanerCallback(IScanProgress* progress) {
  gCleaner = progress;
  return QdfwSetCleanerProgressCallbackW(&scansvc::OnClean) != FALSE;
}

bool QdteScanEngine::SetQuarantineCallback(IScanProgress* progress) {
  gQuarantine = progress;
  return QdfwSetQuarantineActionCallbackW(&scansvc::OnQuarantine) != FALSE;
}

bool QdteScanEngine::SetScanOption(int option, bool value) {
  return QdfwSetScanOption(static_cast<QdfwScanOption>(option), value ? TRUE : FALSE) != FALSE;
}

bool QdteScanEngine::SetLowRiskThreatDetection(bool enable) {
  return QdfwSetLowRiskThreatDetection(enable ? TRUE : FALSE) != FALSE;
}

bool QdteScanEngine::AddPathToScan(std::string_view path) { return QdfwAddPathToScanW(Wide(path).c_str()) != FALSE; }

bool QdteScanEngine::ClearUserKnownEntityList() { return QdfwClearUserKnownEntityList() != FALSE; }

bool QdteScanEngine::AddUserKnownEntity(const KnownEntity& entity) {
  const QdfwUserKnownEntity record{
      static_cast<std::uint32_t>(entity.matchKind), static_cast<std::uint32_t>(entity.knownType), entity.data.data(),
      static_cast<std::uint32_t>(entity.dataBytes), static_cast<std::uint32_t>(entity.callerTag)};
  return QdfwAddUserKnownEntity(&record) != FALSE;
}

bool QdteScanEngine::QueryThreatRating(int threatId, ThreatRating& rating) {
  QdfwThreatData data{};
  if (!QdfwQueryThreatDataW(threatId, &data)) return false;
  rating.level = data.level;
  rating.adviseType = data.adviseType;
  return true;
}

int QdteScanEngine::RunScanner() { return QdfwRunScanner(); }

std::string QdteScanEngine::ScannerResults() {
  const uint32_t size = QdfwGetScannerResultsSizeW();
  std::u16string text(size + 1u, u'\0');
  if (!QdfwGetScannerResultsW(text.data(), size + 1u)) return {};
  text.resize(size);
  return platform::Utf16ToUtf8(text);
}

bool QdteScanEngine::RunCleaner(const std::optional<std::string>& document) {
  if (!document) return QdfwRunCleanerW(nullptr) != QDFW_CLEANING_FAILED;
  return QdfwRunCleanerW(Wide(*document).c_str()) != QDFW_CLEANING_FAILED;
}

std::optional<std::string> QdteScanEngine::CleanerResults() {
  const uint32_t size = QdfwGetCleanerResultsSizeW();
  std::u16string text(size + 1u, u'\0');
  if (!QdfwGetCleanerResultsW(text.data(), size + 1u)) return std::nullopt;
  text.resize(size);
  return platform::Utf16ToUtf8(text);
}

}  // namespace scansvc
