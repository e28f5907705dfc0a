#include "engine/api/HostCallbacks.h"

#include <atomic>
#include <string>

#include "engine/common/CommonTrace.h"
#include "engine/threat/ProgressCallbacks.h"
#include "platform/text.h"

namespace host_callbacks {
namespace {

std::atomic<QdfwScanProgressStateCallback> gStage{nullptr};
std::atomic<QdfwScanProgressDetailCallbackW> gDetailW{nullptr};
std::atomic<QdfwScanProgressDetailCallbackA> gDetailA{nullptr};
std::atomic<QdfwCleanerProgressCallbackW> gCleanerW{nullptr};
std::atomic<QdfwCleanerProgressCallbackA> gCleanerA{nullptr};
std::atomic<QdfwQuarantineActionCallbackW> gQuarantineW{nullptr};
std::atomic<QdfwQuarantineActionCallbackA> gQuarantineA{nullptr};
std::atomic<QdfwLoggerCallbackA> gLoggerA{nullptr};

// Wide text for the host; null stays null.
struct Wide {
  explicit Wide(const char* text) : isNull(text == nullptr), value(text ? platform::Utf8ToUtf16(text) : u"") {}
  const QDFW_WCHAR* get() const { return isNull ? nullptr : value.c_str(); }
  bool isNull;
  std::u16string value;
};
// ANSI text for the host: null becomes empty.
const char* Ansi(const char* text) { return text != nullptr ? text : ""; }

BOOL StageAdapter(void* owner, std::int32_t stage) {
  if (owner == nullptr) return FALSE;
  const QdfwScanProgressStateCallback host = gStage.load();
  if (host == nullptr) return TRUE;
  return host(stage);
}

BOOL DetailAdapterW(void* owner, std::int32_t stage, std::int32_t traceType, const char* threatName, const char* item,
                    const char* category, std::int32_t threatId, std::int32_t scanned, std::int32_t found) {
  if (owner == nullptr) return FALSE;
  const QdfwScanProgressDetailCallbackW host = gDetailW.load();
  if (host == nullptr) return TRUE;
  const Wide name(threatName), text(item), kind(category);
  return host(stage, traceType, name.get(), text.get(), kind.get(), threatId, scanned, found);
}

BOOL DetailAdapterA(void* owner, std::int32_t stage, std::int32_t traceType, const char* threatName, const char* item,
                    const char* category, std::int32_t threatId, std::int32_t scanned, std::int32_t found) {
  if (owner == nullptr) return FALSE;
  const QdfwScanProgressDetailCallbackA host = gDetailA.load();
  if (host == nullptr) return TRUE;
  return host(stage, traceType, Ansi(threatName), Ansi(item), Ansi(category), threatId, scanned, found);
}

BOOL CleanerAdapterW(void* owner, std::int32_t threatId, const char* threatName, std::int32_t traceType,
                     const char* item) {
  if (owner == nullptr) return FALSE;
  const QdfwCleanerProgressCallbackW host = gCleanerW.load();
  if (host == nullptr) return TRUE;
  const Wide name(threatName), text(item);
  return host(threatId, name.get(), traceType, text.get());
}

BOOL CleanerAdapterA(void* owner, std::int32_t threatId, const char* threatName, std::int32_t traceType,
                     const char* item) {
  if (owner == nullptr) return FALSE;
  const QdfwCleanerProgressCallbackA host = gCleanerA.load();
  if (host == nullptr) return TRUE;
  return host(threatId, Ansi(threatName), traceType, Ansi(item));
}

// The wide form passes the context value on, as the host's own function would get it.
BOOL QuarantineAdapterW(void* owner, const char* quarantineId, std::int32_t action, std::int32_t status) {
  const QdfwQuarantineActionCallbackW host = gQuarantineW.load();
  if (host == nullptr) return TRUE;
  const Wide id(quarantineId);
  return host(owner, id.get(), action, status);
}

BOOL QuarantineAdapterA(void* owner, const char* quarantineId, std::int32_t action, std::int32_t status) {
  if (owner == nullptr) return FALSE;
  const QdfwQuarantineActionCallbackA host = gQuarantineA.load();
  if (host == nullptr) return TRUE;
  return host(owner, Ansi(quarantineId), action, status);
}

BOOL LoggerAdapterA(const WCHAR* tag, int level, const WCHAR* line) {
  const QdfwLoggerCallbackA host = gLoggerA.load();
  if (host == nullptr) return FALSE;
  const std::string tagText = tag ? platform::Utf16ToUtf8(tag) : std::string();
  const std::string lineText = line ? platform::Utf16ToUtf8(line) : std::string();
  return host(tagText.c_str(), level, lineText.c_str());
}

}  // namespace

void InstallStage(QdfwScanProgressStateCallback callback) {
  SetScanStageEntry(&StageAdapter);
  gStage.store(callback);
}

void InstallDetailW(QdfwScanProgressDetailCallbackW callback) {
  SetScanDetailEntry(&DetailAdapterW);
  gDetailW.store(callback);
}

void InstallDetailA(QdfwScanProgressDetailCallbackA callback) {
  SetScanDetailEntry(&DetailAdapterA);
  gDetailA.store(callback);
}

void InstallCleanerW(QdfwCleanerProgressCallbackW callback) {
  SetCleanerProgressEntry(&CleanerAdapterW);
  gCleanerW.store(callback);
}

void InstallCleanerA(QdfwCleanerProgressCallbackA callback) {
  SetCleanerProgressEntry(&CleanerAdapterA);
  gCleanerA.store(callback);
}

void InstallQuarantineActionW(QdfwQuarantineActionCallbackW callback) {
  gQuarantineW.store(callback);
  SetQuarantineActionEntry(&QuarantineAdapterW);
}

void InstallQuarantineActionA(QdfwQuarantineActionCallbackA callback) {
  SetQuarantineActionEntry(&QuarantineAdapterA);
  gQuarantineA.store(callback);
}

void InstallLoggerA(QdfwLoggerCallbackA callback) {
  gLoggerA.store(callback);
  CommonTrace::GetInstance().SetLoggerCallback(callback != nullptr ? &LoggerAdapterA : nullptr, "QDTE");
}

}  // namespace host_callbacks
