// The exports of active protection's single-object scans and the asynchronous quarantine.
// No exception crosses them.
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "engine/api/DuviroDigineManager.h"
#include "engine/api/EngineFrame.h"
#include "engine/api/ExportSupport.h"
#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "include/Qdte.h"
#include "platform/errors.h"

using exports::Narrow;
using exports::WithContext;
using exports::WithContextAs;

namespace {

constexpr const char* kCaught = "%s: Caught an exception!";
constexpr int kUnlockTries = 10;
constexpr int kUnlockWaitMs = 500;

struct AsyncQuarantine {
  std::int32_t source = 0;
  std::int32_t threatId = 0;
  std::string path;
  void* userData = nullptr;
  QdfwQuarantineFileAsyncCallback callback = nullptr;
};

bool BadAsyncInput(const char* logName, std::int32_t threatId, const std::string& path,
                   QdfwQuarantineFileAsyncCallback callback) {
  ScopeTrace trace(logName);
  if (threatId == 0) {
    trace.LogError("%s: Invalid threatId(0) passed", logName);
  } else if (path.empty()) {
    trace.LogError("%s: Input file path NULL or empty", logName);
  } else if (!FileUtils::CheckFileExists(path.c_str())) {
    trace.LogError("%s: File <%s> does not exist", logName, path);
  } else if (callback == nullptr) {
    trace.LogError("%s: Null quarantine file async callback", logName);
  } else {
    return false;
  }
  platform::SetLastError(QDFW_ERROR_BAD_INPUT);
  return true;
}

// Runs on its own thread; workers run one after another, waits included.
void QuarantineFileAsyncProc(std::unique_ptr<AsyncQuarantine> params) {
  const char* name = "QuarantineFileAsyncProc";
  std::lock_guard section(engine_frame::AsyncQuarantineSection());
  std::u16string id;
  std::int32_t result = 0;
  try {
    if (!BadAsyncInput(name, params->threatId, params->path, params->callback)) {
      ScopeTrace trace(name);
      bool present = true;
      int tries = 0;
      for (; tries < kUnlockTries; ++tries) {
        bool exists = false;
        if (FileUtils::IsFileWritable(params->path.c_str(), exists)) {
          trace.LogMessage("%s: File <%s> was unlocked after waiting %d ms", name, params->path, tries * kUnlockWaitMs);
          break;
        }
        if (!exists) {
          trace.LogError("%s: File <%s> was moved while waiting for it to be unlocked", name, params->path);
          present = false;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kUnlockWaitMs));
      }
      if (present && tries == kUnlockTries) {
        trace.LogMessage("%s: File <%s> was not unlocked after waiting for %d ms", name, params->path,
                         kUnlockTries * kUnlockWaitMs);
      }
      if (present) {
        // This thread's first call makes its own engine context; it goes when the thread ends.
        QDFW_WCHAR buffer[QDFW_QUARANTINE_ID_CHARS] = {};
        const std::u16string path = platform::Utf8ToUtf16(params->path);
        result = QdfwQuarantineFile2W(params->source, params->threatId, path.c_str(), buffer, QDFW_QUARANTINE_ID_CHARS);
        id = buffer;
      }
    }
  } catch (...) {
    ScopeTrace(name).LogError("%s: Caught an exception!", name);
    result = 0;
  }
  if (params->callback != nullptr) {
    try {
      params->callback(id.c_str(), result, params->userData);
    } catch (...) {
      ScopeTrace(name).LogError("%s: Caught an exception!", name);
    }
  }
  // The worker's context goes before the section is left, so whoever takes the section
  // next finds this worker's engine use over.
  if (DuviroDigineManager* context = engine_frame::GetEngineContext(false)) {
    engine_frame::SetEngineContext(nullptr);
    engine_frame::FreeEngineContext(context);
  }
}

}  // namespace

extern "C" {

QDFW_BOOL QdfwScanFileTrace(const QDFW_WCHAR* path, QdfwCrcQueryCallback callback, QDFW_BOOL quarantine,
                            QdfwObjectScanResult* result) {
  const std::string text = Narrow(path);
  return WithContextAs<QDFW_BOOL>("QdfwScanFileTrace", kCaught, FALSE, [&](DuviroDigineManager& context) {
    return context.ScanFileTrace(text.c_str(), callback, quarantine != FALSE, result) ? TRUE : FALSE;
  });
}

QDFW_BOOL QdfwScanBuffer(const void* data, uint32_t length, const QDFW_WCHAR* name, QDFW_BOOL quarantine,
                         QdfwBufferScanResult* result) {
  const std::string text = Narrow(name);
  return WithContextAs<QDFW_BOOL>("QdfwScanBuffer", kCaught, FALSE, [&](DuviroDigineManager& context) {
    return context.ScanBuffer(data, length, text.c_str(), quarantine != FALSE, result) ? TRUE : FALSE;
  });
}

QDFW_BOOL QdfwScanRegistryTrace(const QDFW_WCHAR* hive, const QDFW_WCHAR* key, const QDFW_WCHAR* valueName,
                                int32_t valueType, const void* data, uint32_t dataLength, int32_t* threatId) {
  const std::string hiveText = Narrow(hive), keyText = Narrow(key), valueText = Narrow(valueName);
  return WithContextAs<QDFW_BOOL>("QdfwScanRegistryTrace", kCaught, FALSE, [&](DuviroDigineManager& context) {
    return context.ScanRegistryTrace({.hive = hiveText.c_str(),
                                      .key = keyText.c_str(),
                                      .valueName = valueName ? valueText.c_str() : nullptr,
                                      .valueType = valueType,
                                      .data = data,
                                      .length = dataLength},
                                     threatId)
               ? TRUE
               : FALSE;
  });
}

int32_t QdfwDetectThreatInBuf(const void* data, uint32_t length, QDFW_BOOL* suspicious) {
  return WithContextAs<int32_t>("QdfwDetectThreatInBuf", kCaught, 0, [&](DuviroDigineManager& context) {
    return context.DetectThreatInBuffer(data, length, suspicious);
  });
}

QDFW_BOOL QdfwQuarantineFileAsync(int32_t source, int32_t threatId, const QDFW_WCHAR* path, void* userData,
                                  QdfwQuarantineFileAsyncCallback callback) {
  const std::string text = Narrow(path);
  return WithContext("QdfwQuarantineFileAsync", [&](DuviroDigineManager&) {
    const char* name = "DuviroDigineManager::QuarantineFileAsync";
    if (BadAsyncInput(name, threatId, text, callback)) return false;
    auto params = std::make_unique<AsyncQuarantine>();
    params->source = source;
    params->threatId = threatId;
    params->path = text;
    params->userData = userData;
    params->callback = callback;
    try {
      std::thread(QuarantineFileAsyncProc, std::move(params)).detach();
    } catch (const std::system_error& error) {
      ScopeTrace(name).LogError("%s: failed to create async quarantine file thread; error <%d>", name,
                                error.code().value());
      return false;
    }
    return true;
  });
}

}  // extern "C"
