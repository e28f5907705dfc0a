#include "engine/threat/ProgressCallbacks.h"

#include <atomic>

namespace {
// Atomic so that a setter on one thread and a scan on another never tear a pointer.
std::atomic<ScanStageEntry> gStage{nullptr};
std::atomic<ScanDetailEntry> gDetail{nullptr};
std::atomic<CleanerProgressEntry> gCleaner{nullptr};
std::atomic<QuarantineActionEntry> gQuarantine{nullptr};
}  // namespace

void SetScanStageEntry(ScanStageEntry entry) { gStage.store(entry); }
ScanStageEntry GetScanStageEntry() { return gStage.load(); }
void SetScanDetailEntry(ScanDetailEntry entry) { gDetail.store(entry); }
ScanDetailEntry GetScanDetailEntry() { return gDetail.load(); }
void SetCleanerProgressEntry(CleanerProgressEntry entry) { gCleaner.store(entry); }
CleanerProgressEntry GetCleanerProgressEntry() { return gCleaner.load(); }
void SetQuarantineActionEntry(QuarantineActionEntry entry) { gQuarantine.store(entry); }
QuarantineActionEntry GetQuarantineActionEntry() { return gQuarantine.load(); }
