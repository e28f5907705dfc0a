#include "services/ap/ApCallbacks.h"

#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/text.h"
#include "services/frame/CallerAccess.h"

namespace apsvc {

namespace {

// Held shared while a callback raises, so the target cannot go away under it.
std::shared_mutex gTargetLock;
IApEngine* gEngine = nullptr;
IApEvents* gEvents = nullptr;
std::mutex gJournalLock;
std::function<void(std::string_view, std::string_view, std::string_view)> gJournal;

std::string Text(const char16_t* text) { return text == nullptr ? std::string() : platform::Utf16ToUtf8(text); }

std::string ObjectOf(const QdapReportRecord& record) {
  switch (record.Kind) {
    case 1: return Text(record.FileObject);
    case 2: return Text(record.ProcessObject);
    default: return {};
  }
}

}  // namespace

std::optional<uid_t> UserOf(const QdapReportRecord& record) {
  if (record.ProcessUserKnown != 0) return record.ProcessUser;
  // Not read when judged: asked now, while the process may still run.
  return svcframe::ProcessOwner(static_cast<pid_t>(record.ProcessId));
}

int32_t ApPromptCallback(uint32_t, uint32_t, uint32_t, const QdapReportRecord*, uint32_t, uint32_t, uint32_t, uint32_t,
                         uint32_t, uint32_t) {
  return 1;
}

void ApNotifyCallback(uint32_t, uint32_t, uint32_t, uint32_t, const QdapReportRecord* record, uint32_t, uint32_t,
                      uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t action, uint32_t, uint32_t,
                      uint32_t, uint32_t, uint32_t, uint32_t) {
  if (record != nullptr && record->Kind == 1) platform::OutputDebugString(Text(record->FileObject));
  if (action == QDAP_NOTIFY_BLOCKED) platform::OutputDebugString("Blocked");
  if (action == QDAP_NOTIFY_QUARANTINED) platform::OutputDebugString("Quarantined ");
  if (record == nullptr || (action != QDAP_NOTIFY_BLOCKED && action != QDAP_NOTIFY_QUARANTINED)) return;
  std::string threat;
  {
    std::shared_lock lock(gTargetLock);
    if (gEngine != nullptr && record->ThreatId != 0)
      threat = gEngine->QueryThreatData(static_cast<int>(record->ThreatId)).name;
  }
  const std::string line = JournalLine(action, *record, threat, UserOf(*record));
  std::lock_guard lock(gJournalLock);
  if (gJournal) gJournal(line, platform::HostPathText(ObjectOf(*record)), threat);
}

void ApReportCallback(uint32_t, uint32_t, uint32_t, uint32_t, const QdapReportRecord* record, uint32_t, uint32_t,
                      uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                      const char16_t* quarantineId, uint32_t, uint32_t) {
  if (record == nullptr) return;
  std::shared_lock lock(gTargetLock);
  if (gEngine == nullptr) {
    platform::OutputDebugString("Qurantine Id : " + Text(quarantineId) + " ");
    return;
  }
  HandleThreatReport(*gEngine, gEvents, *record, quarantineId);
}

void ApLoggerCallback(uint32_t, const char16_t*, uint32_t, uint32_t) {}

void HandleThreatReport(IApEngine& engine, IApEvents* events, const QdapReportRecord& record,
                        const char16_t* quarantineId) {
  const std::string object = ObjectOf(record);
  const std::string id = Text(quarantineId);
  if (record.ThreatId != 0 && events != nullptr) {
    const ThreatDetails details = engine.QueryThreatData(static_cast<int>(record.ThreatId));
    events->NotifyThreatDetected({.threatId = static_cast<int>(record.ThreatId),
                                  .quarantineId = id,
                                  .name = details.name,
                                  .category = details.category,
                                  .object = object,
                                  .level = details.level,
                                  .processId = record.ProcessId,
                                  .processUser = UserOf(record)});
  }
  platform::OutputDebugString("Qurantine Id : " + id + " ");
}

void SetJournal(std::function<void(std::string_view line, std::string_view file, std::string_view threat)> journal) {
  std::lock_guard lock(gJournalLock);
  gJournal = std::move(journal);
}

std::string JournalLine(std::uint32_t notifiedAction, const QdapReportRecord& record, std::string_view threatName,
                        std::optional<uid_t> user) {
  std::string line = notifiedAction == QDAP_NOTIFY_QUARANTINED ? "Quarantined " : "Blocked ";
  line += platform::HostPathText(ObjectOf(record));
  line += ": ";
  line += threatName.empty() ? std::string_view("unknown threat") : threatName;
  line += " (threat " + std::to_string(record.ThreatId) + "), process " + std::to_string(record.ProcessId);
  if (record.ProcessImage != nullptr && *record.ProcessImage != 0)
    line += " " + platform::HostPathText(Text(record.ProcessImage));
  line += user ? " of uid " + std::to_string(*user) : std::string(" of an unknown user");
  return line;
}

void SetReportTarget(IApEngine* engine, IApEvents* events) {
  std::unique_lock lock(gTargetLock);
  gEngine = engine;
  gEvents = events;
}

}  // namespace apsvc
