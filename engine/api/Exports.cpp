// The C exports of the engine. No exception crosses them.
#include <string>

#include "engine/api/DuviroDigineManager.h"
#include "engine/api/EngineFrame.h"
#include "engine/api/ExportSupport.h"
#include "engine/api/HostCallbacks.h"
#include "engine/common/CommonTrace.h"
#include "engine/common/ScopeTrace.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/threat/adapters/LurcaInterface.h"
#include "include/Qdte.h"
#include "platform/text.h"

using engine_frame::GetEngineContext;
using exports::Guard;
using exports::Narrow;
using exports::ReaderSide;
using exports::WithContext;
using exports::WriterSide;

extern "C" {

QDFW_BOOL QdfwOpenDuviroDigineW(const QDFW_WCHAR* engineFolder, const QDFW_WCHAR* quarantineFolder) {
  return Guard<QDFW_BOOL>("QdfwOpenDuviroDigineW", FALSE, [&] {
    return engine_frame::OpenDuviroDigine(Narrow(engineFolder), Narrow(quarantineFolder)) ? TRUE : FALSE;
  });
}

QDFW_BOOL QdfwOpenDuviroDigineA(const char* engineFolder, const char* quarantineFolder) {
  return Guard<QDFW_BOOL>("QdfwOpenDuviroDigineA", FALSE, [&] {
    return engine_frame::OpenDuviroDigine(engineFolder ? engineFolder : "", quarantineFolder ? quarantineFolder : "")
               ? TRUE
               : FALSE;
  });
}

QDFW_BOOL QdfwCloseDuviroDigine(void) {
  return Guard<QDFW_BOOL>("QdfwCloseDuviroDigine", FALSE,
                          [] { return engine_frame::CloseDuviroDigine() ? TRUE : FALSE; });
}

QDFW_BOOL QdfwSetScanOption(QdfwScanOption option, QDFW_BOOL value) {
  return WithContext("QdfwSetScanOption", [&](DuviroDigineManager& context) {
    if (option != QDFW_SCAN_ROOTKITS) return context.SetScanOption(option, value != FALSE);
    // Loading or unloading the rootkit engine: alone, no scan inside.
    WriterSide writer;
    const bool loaded = engine_frame::WantRootkitEngine(&context, value != FALSE);
    return loaded && context.SetScanOption(option, value != FALSE);
  });
}

QDFW_BOOL QdfwGetScanOption(QdfwScanOption option, QDFW_BOOL* value) {
  return WithContext("QdfwGetScanOption", [&](DuviroDigineManager& context) {
    if (value == nullptr) return false;
    bool read = false;
    const bool ok = context.GetScanOption(option, &read);
    *value = ok && read ? TRUE : FALSE;
    return ok;
  });
}

QDFW_BOOL QdfwResetScanOptions(void) {
  return WithContext("QdfwResetScanOptions", [](DuviroDigineManager& context) {
    // The reset touches the core's AV flag; a close must not free the core meanwhile.
    ReaderSide reader;
    return context.ResetScanner(true);
  });
}

QDFW_BOOL QdfwAddPathToScanW(const QDFW_WCHAR* path) {
  return WithContext("QdfwAddPathToScanW", [&](DuviroDigineManager& context) {
    const std::string text = Narrow(path);
    return context.AddPathToScan(text.c_str());
  });
}

QDFW_BOOL QdfwAddPathToScanA(const char* path) {
  return WithContext("QdfwAddPathToScanA", [&](DuviroDigineManager& context) { return context.AddPathToScan(path); });
}

QDFW_BOOL QdfwClearPathsToScan(void) {
  return WithContext("QdfwClearPathsToScan", [](DuviroDigineManager& context) { return context.ClearPathsToScan(); });
}

QDFW_BOOL QdfwSetScanDescriptionW(const QDFW_WCHAR* description) {
  return WithContext("QdfwSetScanDescriptionW", [&](DuviroDigineManager& context) {
    const std::string text = Narrow(description);
    return context.SetScanDescription(text.c_str());
  });
}

QDFW_BOOL QdfwSetScanDescriptionA(const char* description) {
  return WithContext("QdfwSetScanDescriptionA",
                     [&](DuviroDigineManager& context) { return context.SetScanDescription(description); });
}

QDFW_BOOL QdfwAddIgnoredThreat(int32_t threatId) {
  return WithContext("QdfwAddIgnoredThreat",
                     [&](DuviroDigineManager& context) { return context.AddIgnoredThreat(threatId); });
}

QDFW_BOOL QdfwClearIgnoredThreats(void) {
  return WithContext("QdfwClearIgnoredThreats",
                     [](DuviroDigineManager& context) { return context.ClearIgnoredThreats(); });
}

QDFW_BOOL QdfwSetLowRiskThreatDetection(QDFW_BOOL enable) {
  return WithContext("QdfwSetLowRiskThreatDetection",
                     [&](DuviroDigineManager& context) { return context.SetLowRiskThreatDetection(enable != FALSE); });
}

QDFW_BOOL QdfwGetLowRiskThreatDetection(QDFW_BOOL* enabled) {
  return WithContext("QdfwGetLowRiskThreatDetection", [&](DuviroDigineManager& context) {
    if (enabled == nullptr) return false;
    bool flag = false;
    if (!context.GetLowRiskThreatDetection(&flag)) return false;
    *enabled = flag ? TRUE : FALSE;
    return true;
  });
}

QDFW_BOOL QdfwSetScanProgressStateCallback(QdfwScanProgressStateCallback callback) {
  return WithContext("QdfwSetScanProgressStateCallback", [&](DuviroDigineManager& context) {
    if (!context.SetScanStateProgressCallback()) return false;
    host_callbacks::InstallStage(callback);
    return true;
  });
}

QDFW_BOOL QdfwSetScanProgressDetailCallbackW(QdfwScanProgressDetailCallbackW callback) {
  return WithContext("QdfwSetScanProgressDetailCallbackW", [&](DuviroDigineManager& context) {
    if (!context.SetScanProgressDetailCallback()) return false;
    host_callbacks::InstallDetailW(callback);
    return true;
  });
}

QDFW_BOOL QdfwSetScanProgressDetailCallbackA(QdfwScanProgressDetailCallbackA callback) {
  return WithContext("QdfwSetScanProgressDetailCallbackA", [&](DuviroDigineManager& context) {
    if (!context.SetScanProgressDetailCallback()) return false;
    host_callbacks::InstallDetailA(callback);
    return true;
  });
}

QDFW_BOOL QdfwSetCleanerProgressCallbackW(QdfwCleanerProgressCallbackW callback) {
  return WithContext("QdfwSetCleanerProgressCallbackW", [&](DuviroDigineManager& context) {
    if (!context.SetCleanerProgressCallback()) return false;
    host_callbacks::InstallCleanerW(callback);
    return true;
  });
}

QDFW_BOOL QdfwSetCleanerProgressCallbackA(QdfwCleanerProgressCallbackA callback) {
  return WithContext("QdfwSetCleanerProgressCallbackA", [&](DuviroDigineManager& context) {
    if (!context.SetCleanerProgressCallback()) return false;
    host_callbacks::InstallCleanerA(callback);
    return true;
  });
}

QDFW_BOOL QdfwSetQuarantineActionCallbackW(QdfwQuarantineActionCallbackW callback) {
  return WithContext("QdfwSetQuarantineActionCallbackW", [&](DuviroDigineManager& context) {
    if (!context.SetQuarantineActionCallback()) return false;
    host_callbacks::InstallQuarantineActionW(callback);
    return true;
  });
}

QDFW_BOOL QdfwSetQuarantineActionCallbackA(QdfwQuarantineActionCallbackA callback) {
  return WithContext("QdfwSetQuarantineActionCallbackA", [&](DuviroDigineManager& context) {
    if (!context.SetQuarantineActionCallback()) return false;
    host_callbacks::InstallQuarantineActionA(callback);
    return true;
  });
}

QDFW_BOOL QdfwSetLoggerCallbackW(QdfwLoggerCallbackW callback) {
  CommonTrace::GetInstance().SetLoggerCallback(callback, "QDTE");
  return Guard<QDFW_BOOL>("QdfwSetLoggerCallbackW", TRUE, [&] {
    WriterSide writer;
    engine_frame::HandLoggerToRootkitEngine(callback);
    return TRUE;
  });
}

QDFW_BOOL QdfwSetLoggerCallbackA(QdfwLoggerCallbackA callback) {
  host_callbacks::InstallLoggerA(callback);
  return TRUE;
}

QDFW_BOOL QdfwSetDebugLoggingA(const char* logFolder, const char* logBaseName, const char* registryKey,
                               QDFW_BOOL enable, int32_t maxLogSize, uint32_t traceFlags) {
  return Guard<QDFW_BOOL>("QdfwSetDebugLoggingA", FALSE, [&] {
    std::string path = logFolder != nullptr ? logFolder : "";
    if (!path.empty()) path += '\\';
    path += logBaseName != nullptr ? logBaseName : "";
    CommonTrace::GetInstance().SetLogFile(path, registryKey != nullptr ? registryKey : "", maxLogSize);
    CommonTrace::GetInstance().SetDebugMode(enable, traceFlags);
    return TRUE;
  });
}

QDFW_BOOL QdfwSetDebugLoggingW(const QDFW_WCHAR* logFolder, const QDFW_WCHAR* logBaseName,
                               const QDFW_WCHAR* registryKey, QDFW_BOOL enable, int32_t maxLogSize,
                               uint32_t traceFlags) {
  const std::string folder = Narrow(logFolder), base = Narrow(logBaseName), key = Narrow(registryKey);
  return QdfwSetDebugLoggingA(folder.c_str(), base.c_str(), key.c_str(), enable, maxLogSize, traceFlags);
}

int32_t QdfwRunScanner(void) {
  const char* name = "QdfwRunScanner";
  return Guard<int32_t>(name, QDFW_SCANNING_FAILED, [&]() -> int32_t {
    DuviroDigineManager* context = GetEngineContext(true);
    if (context == nullptr) return QDFW_SCANNING_FAILED;
    // The core is checked under the reader side, so a close cannot free it in between.
    ReaderSide reader;
    LurcaInterface* lurca = GetLurcaInterface();
    if (lurca == nullptr) {
      ScopeTrace trace(name);
      trace.LogError("%s: Threat engine should be opened first!", name);
      return QDFW_SCANNING_FAILED;
    }
    if (!lurca->IsStarted()) {
      ScopeTrace trace(name);
      trace.LogError("%s: LURCA startup was not successful", name);
      return QDFW_SCANNING_FAILED;
    }
    return context->Scan();
  });
}

}  // extern "C"
