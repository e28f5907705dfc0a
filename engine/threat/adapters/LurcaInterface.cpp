#include "engine/threat/adapters/LurcaInterface.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/common/Limits.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/StringManipUtils.h"
#include "engine/threat/adapters/CoreBinding.h"
#include "engine/common/LogName.h"
#include "include/Qdte.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr const char* kResultTexts[] = {
    "Success",
    "No operation",
    "Diagnostic event",
    "Out of memory",
    "Memory allocation request too large",
    "Unexpected internal software error",
    "Initialization error",
    "Not initialized",
    "Bad parameter",
    "Threat found",
    "File too large",
    "File deleted",
    "Deletion failed",
    "Already initialized",
    "Known bad",
    "Known good",
    "No threat",
    "Unknown object type",
    "Container recursion limit",
    "Encrypted object",
    "Corrupted objec",
    "Suspicious object",
    "Zero size object",
    "Parent object required",
    "Object too large",
    "Information",
    "Repair failed",
    "Remediation unavailable",
    "User abort",
    "Client action request",
    "Disposition exception",
    "Update failure",
    "Remediation exception",
    "Remediation failure",
    "Definition file not found",
    "Write failed",
    "Operation failed",
    "Not implemented",
    "Packer detected",
    "Image unpacked",
    "Func sig created",
    "More data",
    "No more items",
    "Wait timeout",
    "Not found",
    "Core locked",
    "Unsigned update",
    "Bad signature",
    "Member count limit",
    "Expansion limit",
    "Ratio limit",
    "Reader limit",
    "No temporary space",
};
static_assert(std::size(kResultTexts) == 53, "one text per core result code 0 to 52");

std::string Trimmed(std::string text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  return StringManipUtils::Trim(buffer.data());
}

void FillDetectionResult(DetectionResult* result, const LurcaObjectDescriptor* d) {
  switch (d->disposition) {
    case LURCA_RC_KNOWN_BAD: result->dispositionKind = 2; break;
    case LURCA_RC_KNOWN_GOOD: result->dispositionKind = 1; break;
    case LURCA_RC_SUSPICIOUS_OBJECT: result->dispositionKind = 3; break;
    default: result->dispositionKind = 0; break;
  }
  result->disposition = d->disposition;
  result->listType = d->listType;
  result->threatId = static_cast<std::uint32_t>(d->threatId);
  if (result->crc8 != nullptr) {
    result->crc8->low = d->signatureLow;
    result->crc8->high = d->signatureHigh;
  }
  result->isFileInfector = (d->flags & LURCA_DESC_FILE_INFECTOR) != 0;
  result->isSuspicious = d->suspicious != 0;
  result->detectionType = MapLurcaListType(d->listType);
}

// The results document's event for a container the core could not read on, or 0.
int ContainerEventOf(int disposition) {
  switch (disposition) {
    case LURCA_RC_CORRUPTED_OBJECT: return QDFW_EVENT_ARCHIVE_CORRUPTED;
    case LURCA_RC_ENCRYPTED_OBJECT: return QDFW_EVENT_ARCHIVE_ENCRYPTED;
    case LURCA_RC_CONTAINER_RECURSION_LIMIT: return QDFW_EVENT_ARCHIVE_DEPTH_LIMIT;
    case LURCA_RC_MEMBER_COUNT_LIMIT: return QDFW_EVENT_ARCHIVE_MEMBER_LIMIT;
    case LURCA_RC_EXPANSION_LIMIT: return QDFW_EVENT_ARCHIVE_SIZE_LIMIT;
    case LURCA_RC_RATIO_LIMIT: return QDFW_EVENT_ARCHIVE_RATIO_LIMIT;
    case LURCA_RC_READER_LIMIT: return QDFW_EVENT_ARCHIVE_READER_LIMIT;
    case LURCA_RC_NO_TEMP_SPACE: return QDFW_EVENT_ARCHIVE_NO_TEMP_SPACE;
    default: return 0;
  }
}

// Container events name the object itself: a top-level object has no parent
// whose path could stand for it. A damaged container's event carries the kind of
// container found damaged (the core's archive type: 0 unknown), so its reason can name it.
void SendObjectEvent(int action, const LurcaObjectDescriptor* d) {
  std::string item;
  if (d->fullPath != nullptr) {
    item = platform::Narrow(d->fullPath, kMaxPointedTextUnits);
  } else if (d->parent != nullptr && d->parent->fullPath != nullptr) {
    item = platform::Narrow(d->parent->fullPath, kMaxPointedTextUnits) + "|" +
           platform::Narrow(d->memberName, kMaxPointedTextUnits);
  } else {
    item = platform::Narrow(d->fileName, kMaxPointedTextUnits);
  }
  StringManipUtils::RemoveInvalidXMLChars(item);
  const int code = action == QDFW_EVENT_ARCHIVE_CORRUPTED ? static_cast<std::uint16_t>(d->archiveType) : 0;
  CommonTrace::GetInstance().SendEngineEvent(action, item.c_str(), code);
}

}  // namespace

std::string GetLurcaResultText(int code) {
  if (code < 0 || code >= static_cast<int>(std::size(kResultTexts))) return Format("Unknown (%d)", code);
  return kResultTexts[code];
}

int MapLurcaListType(int listType) {
  switch (listType) {
    case 7: return 1;
    case 12: return 2;
    case 13: return 3;
    case 14: return 4;
    case 16: return 5;
    case 20: return 6;
    case 21: return 7;
    case 22: return 8;
    case 23: return 9;
    case 24: return 10;
    default: return 0;
  }
}

std::size_t MakeFileTraceKey(std::string_view path, std::string& key, std::size_t bufferChars) {
  key.clear();
  if (bufferChars < 3) return 0;
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\') {
    std::size_t skip = 2;
    while (skip < path.size() && path[skip] == '\\') ++skip;
    std::string rest = platform::ToUpperAscii(path.substr(skip));
    platform::TruncateToUtf16Units(rest, bufferChars - 3);
    key = "\\\\" + rest;
  } else {
    key = platform::ToUpperAscii(path);
    platform::TruncateToUtf16Units(key, bufferChars - 1);
  }
  return platform::Utf16Length(key);
}

void LurcaLogCb(int level, const LurcaWChar* text) {
  int engineLevel = 0;
  switch (level) {
    case 0:
    case 4: engineLevel = kLogWarning; break;
    case 1: engineLevel = kLogMessage; break;
    case 2:
    case 5:
    case 6: engineLevel = kLogDebug; break;
    case 3: engineLevel = kLogError; break;
    default: return;
  }
  CommonTrace::GetInstance().Print(engineLevel, "Lurca: %s", platform::Narrow(text, 65536));
}

void LurcaSuspiciousObjectCb(int phase, LurcaObjectDescriptor* d) {
  const char* name = "LurcaSuspiciousObjectCb";
  if (d == nullptr || d->context == nullptr) {
    ScopeTrace(nullptr).LogError("%s: bad input in callback", name);
    return;
  }
  if (phase == LURCA_PHASE_VERDICT) {
    *static_cast<bool*>(d->context) = d->suspicious != 0;
    d->stop = 1;
  }
}

void LurcaDispositionObjectCb(int phase, LurcaObjectDescriptor* d) {
  const char* name = "LurcaDispositionObjectCb";
  if (d == nullptr) {
    ScopeTrace(nullptr).LogError("%s: Null object descriptor", name);
    return;
  }
  auto* context = static_cast<LurcaCallbackContext*>(d->context);
  if (context == nullptr || context->result == nullptr) {
    ScopeTrace(nullptr).LogError("%s: Null value of object disposition", name);
    d->stop = 1;
    return;
  }
  switch (phase) {
    case LURCA_PHASE_VERDICT:
      if (const int event = ContainerEventOf(d->disposition); event != 0) SendObjectEvent(event, d);
      d->stop = 0;
      if (context->tag == kContextDetection) FillDetectionResult(context->result, d);
      break;
    case LURCA_PHASE_CONTAINER:
      d->stop = 1;  // members of containers are not examined here
      break;
    case LURCA_PHASE_SIGNATURE:
      if ((d->signatureLow != 0 || d->signatureHigh != 0) && context->result->crc8 != nullptr) {
        context->result->crc8->low = d->signatureLow;
        context->result->crc8->high = d->signatureHigh;
      }
      break;
    default: break;
  }
}

void LurcaQueryWhiteListCb(int phase, LurcaObjectDescriptor* d) {
  const char* name = "LurcaQueryWhiteListCb";
  if (d == nullptr) {
    ScopeTrace(nullptr).LogError("%s: Null object descriptor", name);
    return;
  }
  auto* context = static_cast<LurcaCallbackContext*>(d->context);
  if (context == nullptr || context->callerValue == nullptr) {
    ScopeTrace(nullptr).LogError("%s: Null return value", name);
    d->stop = 1;
    return;
  }
  if (phase == LURCA_PHASE_VERDICT) {
    d->stop = 0;
    if (context->tag == kContextDetection && context->result != nullptr) FillDetectionResult(context->result, d);
    if (d->threatId == 0 && d->disposition == LURCA_RC_KNOWN_GOOD) *static_cast<bool*>(context->callerValue) = true;
  } else if (phase == LURCA_PHASE_CONTAINER) {
    d->stop = 1;
  }
}

void TraceBufDispositionCb(int phase, LurcaObjectDescriptor* d) {
  const char* name = "TraceBufDispositionCb";
  if (d == nullptr) {
    ScopeTrace(nullptr).LogError("%s: Null object descriptor", name);
    return;
  }
  auto* context = static_cast<LurcaCallbackContext*>(d->context);
  if (context == nullptr || context->result == nullptr) {
    ScopeTrace(nullptr).LogError("%s: Null value of context=%X", name, static_cast<void*>(context));
    d->stop = 1;
    return;
  }
  d->stop = 0;
  if (phase == LURCA_PHASE_VERDICT) context->result->threatId = static_cast<std::uint32_t>(d->threatId);
}

LurcaInterface::LurcaInterface() { Reset(); }

LurcaInterface::~LurcaInterface() { Shutdown(); }

void LurcaInterface::Reset() {
  module_ = nullptr;
  dispatcher_ = nullptr;
  bound_ = nullptr;
  coreFolder_.clear();
  std::lock_guard lock(EngineCriticalSection());
  started_ = false;
  avEnabled_ = true;
}

bool LurcaInterface::IsStarted() const {
  std::lock_guard lock(EngineCriticalSection());
  return started_;
}

void LurcaInterface::SetStarted(bool started) {
  std::lock_guard lock(EngineCriticalSection());
  started_ = started;
}

bool LurcaInterface::IsAVEnabled() const {
  std::lock_guard lock(EngineCriticalSection());
  return avEnabled_;
}

void LurcaInterface::SetAVEnabled(bool enabled) {
  std::lock_guard lock(EngineCriticalSection());
  avEnabled_ = enabled;
}

bool LurcaInterface::InitLurcaEnv(std::string_view coreFolder) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  LurcaStartupBlock block{};
  std::u16string wideFolder;
  do {
    if (coreFolder.empty()) {
      trace.LogError("%s: bad idx path\n", name);
      break;
    }
    coreFolder_.assign(coreFolder);
    const DWORD attributes = platform::GetFileAttributes(coreFolder_);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      trace.LogError("%s: Lurca folder<%s> is invalid\n", name, coreFolder_);
      break;
    }
    // Only the core in the engine folder is loaded: the library search order could hand
    // over a planted library of the same name.
    module_ = platform::LoadLibrary(platform::JoinPath(coreFolder_, "Lurca.dll"));
    if (module_ == nullptr) {
      trace.LogError("%s: Failed to load  lurca dll, errCode<%u> lurcaDir<%s> is invalid\n", name,
                     platform::GetLastError(), coreFolder_);
      break;
    }
    dispatcher_ = reinterpret_cast<LurcaEventDispatcherFn>(platform::GetProcAddress(module_, LURCA_DISPATCHER_NAME));
    if (dispatcher_ == nullptr) {
      trace.LogError("%s: Failed to get lurca dispatcher function\n", name);
      break;
    }
    bound_ = dispatcher_;
    wideFolder = platform::Utf8ToUtf16(coreFolder_);
    block.size = sizeof block;
    block.logCallback = &LurcaLogCb;
    block.three = 3;
    block.coreFolder = wideFolder.c_str();
    const bool started = dispatcher_(LURCA_EV_STARTUP, &block) != 0 && block.result == LURCA_RC_SUCCESS;
    // Definitions that are there but do not load fail the open, so a host never scans
    // with nothing behind it. A folder without definitions still opens: an update
    // brings such a core into service.
    if (!started && block.result != LURCA_RC_DEFINITION_FILE_NOT_FOUND) {
      trace.LogError("%s: Lurca definitions in <%s> did not load: <%s>\n", name, coreFolder_,
                     GetLurcaResultText(block.result));
      Shutdown();
      platform::SetLastError(block.result == LURCA_RC_CORRUPTED_OBJECT ? ERROR_INVALID_DATA : ERROR_ACCESS_DENIED);
      return false;
    }
    if (!started) {
      trace.LogWarning("%s: Lurca startup error=<%s>, lurcaDir=<%s>; ignoring it\n", name,
                       GetLurcaResultText(block.result), coreFolder_);
    }
    SetStarted(started);
    return true;
  } while (false);
  trace.LogError("%s: Lurca initialization error=<%s>, lurcaDir=<%s>\n", name, GetLurcaResultText(block.result),
                 std::string(coreFolder));
  if (module_ != nullptr) platform::FreeLibrary(module_);
  Reset();
  return false;
}

void LurcaInterface::Shutdown() {
  if (dispatcher_ != nullptr) dispatcher_(LURCA_EV_SHUTDOWN, nullptr);
  // A core left started would release its libraries only when the process ends, after
  // their own statics are gone.
  if (bound_ != nullptr && bound_ != dispatcher_) bound_(LURCA_EV_SHUTDOWN, nullptr);
  if (module_ != nullptr) platform::FreeLibrary(module_);
  Reset();
}

bool LurcaInterface::FindNextThreatId(std::uint32_t previousThreatId, std::uint32_t* nextThreatId) {
  const char* name = HW_LOG_NAME;
  std::int32_t next = 0;
  LurcaNextKeyBlock block{sizeof(LurcaNextKeyBlock), previousThreatId, &next};
  if (dispatcher_ == nullptr || nextThreatId == nullptr || !dispatcher_(LURCA_EV_GET_NEXT_KEY, &block)) {
    ScopeTrace(nullptr).LogError("%s: LURCA_EV_GET_NEXT_KEY failed, prevThreatId=%d, nextThreatId=%x", name,
                                 previousThreatId, static_cast<void*>(nextThreatId));
    return false;
  }
  *nextThreatId = static_cast<std::uint32_t>(next);
  return true;
}

bool LurcaInterface::QueryThreatData(std::uint32_t threatId, QdfwThreatData* buffer) {
  const char* name = HW_LOG_NAME;
  if (buffer == nullptr) {
    ScopeTrace(nullptr).LogError("%s: bad threat info lookup ptr", name);
    return false;
  }
  LurcaThreatDataBlock block{sizeof(LurcaThreatDataBlock), threatId, buffer, sizeof(QdfwThreatData)};
  if (dispatcher_ == nullptr || !dispatcher_(LURCA_EV_QUERY_THREAT_DATA, &block)) {
    ScopeTrace(nullptr).LogError("%s: LURCA_EV_QUERY_THREAT_DATA failed, threatId=%d", name, threatId);
    return false;
  }
  return true;
}

bool LurcaInterface::QueryThreatIdFromTrace(std::uint32_t traceType, std::string_view key, std::uint32_t* threatId,
                                            std::int16_t* secondResult) {
  const std::u16string wide = platform::Utf8ToUtf16(platform::ToUpperAscii(key));
  std::int32_t id = 0;
  std::int16_t second = 0;
  LurcaThreatIdBlock block{sizeof(LurcaThreatIdBlock), traceType, wide.c_str(), &id, &second};
  const bool ok = dispatcher_ != nullptr && dispatcher_(LURCA_EV_QUERY_THREAT_ID, &block) != 0;
  if (threatId != nullptr) *threatId = static_cast<std::uint32_t>(id);
  if (secondResult != nullptr) *secondResult = second;
  return ok;
}

bool LurcaInterface::GetDefsVersion(std::string& out, std::size_t capacityChars) {
  std::vector<LurcaWChar> buffer(capacityChars + 1, 0);
  LurcaTextBlock block{sizeof(LurcaTextBlock), buffer.data(), static_cast<std::uint32_t>(capacityChars)};
  if (dispatcher_ == nullptr || capacityChars == 0 || !dispatcher_(LURCA_EV_GET_IDX_VERSION, &block)) {
    ScopeTrace(nullptr).LogError("%s: Lurca error in getting def version", "LurcaInterface::GetDefsVersion");
    return false;
  }
  out = Trimmed(platform::Narrow(buffer.data(), capacityChars));
  return true;
}

bool LurcaInterface::GetDefReleaseDate(std::string& out, std::size_t capacityChars) {
  std::vector<LurcaWChar> buffer(capacityChars + 1, 0);
  LurcaTextBlock block{sizeof(LurcaTextBlock), buffer.data(), static_cast<std::uint32_t>(capacityChars)};
  if (dispatcher_ == nullptr || capacityChars == 0 || !dispatcher_(LURCA_EV_GET_RELEASE_DATE, &block)) {
    ScopeTrace(nullptr).LogError("%s: Lurca error in getting release date", "LurcaInterface::GetDefReleaseDate");
    return false;
  }
  out = Trimmed(platform::Narrow(buffer.data(), capacityChars));
  return true;
}

bool LurcaInterface::SendObject(LurcaObjectRequest& request, int failureLevel, const char* logName, const char* message,
                                std::string_view name) {
  request.size = sizeof request;
  if (dispatcher_ != nullptr && dispatcher_(LURCA_EV_PROCESS_OBJECT, &request) != 0) return true;
  if (dispatcher_ == nullptr) request.result = LURCA_RC_NOT_INITIALIZED;
  CommonTrace::GetInstance().Print(failureLevel, message, logName, GetLurcaResultText(request.result), name);
  return false;
}

bool LurcaInterface::QueryWhiteList(std::string_view path, QdfwCRC8* signature) {
  bool answer = false;
  DetectionResult result;
  result.crc8 = signature;
  LurcaCallbackContext context{kContextDetection, std::string(path), &result, &answer, false};
  const std::u16string wide = platform::Utf8ToUtf16(path);
  LurcaObjectRequest request{};
  request.flags = LURCA_FLAGS_WHITELIST_QUERY;
  request.objectName = wide.c_str();
  request.dispositionCallback = &LurcaQueryWhiteListCb;
  request.callbackContext = &context;
  if (!SendObject(request, kLogDebug, "LurcaInterface::QueryWhiteList", "%s: Lurca disposition error=<%s>, file=<%s>",
                  path))
    return false;
  return answer;
}

bool LurcaInterface::IsSuspiciousFile(std::string_view path) {
  bool answer = false;
  const std::u16string wide = platform::Utf8ToUtf16(path);
  LurcaObjectRequest request{};
  request.flags = 0;
  request.objectName = wide.c_str();
  request.dispositionCallback = &LurcaSuspiciousObjectCb;
  request.callbackContext = &answer;
  if (!SendObject(request, kLogMessage, "LurcaInterface::IsSuspiciousFile",
                  "%s: Lurca disposition error=<%s>, file=<%s>", path))
    return false;
  return answer;
}

bool LurcaInterface::IsSuspiciousBuf(const void* data, std::uint32_t length, std::string_view name) {
  bool answer = false;
  const std::u16string wide = platform::Utf8ToUtf16(name);
  LurcaObjectRequest request{};
  request.flags = LURCA_OBJ_MEMORY_BUFFER;
  request.data = data;
  request.dataLength = length;
  request.objectName = wide.c_str();
  request.dispositionCallback = &LurcaSuspiciousObjectCb;
  request.callbackContext = &answer;
  if (!SendObject(request, kLogMessage, "LurcaInterface::IsSuspiciousBuf", "%s: Lurca disposition error=<%s>", name))
    return false;
  return answer;
}

std::uint32_t LurcaInterface::DetectThreatInFile(LurcaDispositionCb callback, std::uint32_t flags,
                                                 std::string_view path, DetectionResult* result, void* callerValue) {
  const char* name = HW_LOG_NAME;
  if (result == nullptr) {
    ScopeTrace(nullptr).LogError("%s: object disposition ptr is invalid!", name);
    return 0;
  }
  result->threatId = 0;
  LurcaCallbackContext context{kContextDetection, std::string(path), result, callerValue, false};
  const std::u16string wide = platform::Utf8ToUtf16(path);
  LurcaObjectRequest request{};
  request.flags = flags;
  request.objectName = wide.c_str();
  request.dispositionCallback = callback;
  request.callbackContext = &context;
  const bool ok = SendObject(request, kLogMessage, name, "%s: Lurca disposition error=<%s>, file=<%s>", path);
  result->coreResult = request.result;
  return ok ? result->threatId : 0;
}

std::uint32_t LurcaInterface::DetectThreatInBuf(LurcaDispositionCb callback, std::uint32_t flags, std::string_view name,
                                                const void* data, std::uint32_t length, DetectionResult* result,
                                                void* callerValue) {
  const char* logName = HW_LOG_NAME;
  if (result == nullptr) {
    ScopeTrace(nullptr).LogError("%s: object disposition ptr is invalid!", logName);
    return 0;
  }
  result->threatId = 0;
  LurcaCallbackContext context{kContextDetection, std::string(name), result, callerValue, false};
  const std::u16string wide = platform::Utf8ToUtf16(name);
  LurcaObjectRequest request{};
  request.flags = flags;
  request.data = data;
  request.dataLength = length;
  request.objectName = wide.c_str();
  request.dispositionCallback = callback;
  request.callbackContext = &context;
  const bool ok = SendObject(request, kLogMessage, logName, "%s: Lurca disposition error=<%s>, file=<%s>", name);
  result->coreResult = request.result;
  return ok ? result->threatId : 0;
}

std::uint32_t LurcaInterface::DetectThreatInTraceBuf(std::uint32_t traceType, const void* data, std::uint32_t length,
                                                     void* callerValue, std::string_view name) {
  const char* logName = HW_LOG_NAME;
  if ((traceType != 2 && traceType != 19 && traceType != 20) || data == nullptr || length == 0) {
    ScopeTrace(nullptr).Log(kLogMessage, "%s: unsupported trace type=%X. or invalid params p1=%X p2=%X", logName,
                            traceType, data, length);
    return 0;
  }
  DetectionResult result;
  LurcaCallbackContext context{static_cast<std::int32_t>(traceType), std::string(name), &result, callerValue, false};
  const std::u16string wide = platform::Utf8ToUtf16(name);
  LurcaObjectRequest request{};
  request.mode = traceType == 20 ? 2 : 0;
  request.traceBufferKind = traceType == 20 ? 5 : 6;
  request.flags = LURCA_OBJ_MEMORY_BUFFER;
  request.data = data;
  request.dataLength = length;
  request.objectName = wide.c_str();
  request.dispositionCallback = &TraceBufDispositionCb;
  request.callbackContext = &context;
  if (!SendObject(request, kLogMessage, logName, "%s: Lurca disposition error=<%s>", name)) return 0;
  return result.threatId;
}

bool LurcaInterface::RemediateFile(std::string_view path, bool archiveMember, LurcaDispositionCb callback,
                                   void* context) {
  const std::u16string wide = platform::Utf8ToUtf16(path);
  LurcaObjectRequest request{};
  request.flags = (archiveMember ? 0u : static_cast<std::uint32_t>(LURCA_OF_NO_CONTAINERS)) | LURCA_OF_REMEDIATE;
  if (!IsAVEnabled()) request.flags |= LURCA_OF_AV_DISABLED;
  request.objectName = wide.c_str();
  request.dispositionCallback = callback;
  request.callbackContext = context;
  return SendObject(request, kLogDebug, "LurcaInterface::RemediateFile", "%s: Lurca remediation error=<%s>, file=<%s>",
                    path);
}

bool LurcaInterface::RemediateBuffer(const void* data, std::uint32_t length, std::string_view name,
                                     LurcaDispositionCb callback, void* context) {
  const std::u16string wide = platform::Utf8ToUtf16(name);
  LurcaObjectRequest request{};
  request.flags = 0x23u | LURCA_OF_REMEDIATE;
  if (!IsAVEnabled()) request.flags |= LURCA_OF_AV_DISABLED;
  request.data = data;
  request.dataLength = length;
  request.objectName = wide.c_str();
  request.dispositionCallback = callback;
  request.callbackContext = context;
  return SendObject(request, kLogDebug, "LurcaInterface::RemediateBuffer",
                    "%s: Lurca remediation error=<%s>, file=<%s>", name);
}

bool LurcaInterface::ApplyDefinitionUpdate(std::string_view updateFile) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (dispatcher_ == nullptr) {
    trace.LogError("%s: lurca dispatcher is invalid", name);
    return false;
  }
  if (updateFile.empty()) {
    trace.LogError("%s: bad incr def file", name);
    return false;
  }
  if (coreFolder_.empty()) {
    trace.LogError("%s: lurca dir is empty! cannot apply update", name);
    return false;
  }
  const std::u16string wideFile = platform::Utf8ToUtf16(updateFile);
  const std::u16string wideFolder = platform::Utf8ToUtf16(coreFolder_);
  LurcaUpdateBlock block{};
  block.size = sizeof block;
  block.updateFile = wideFile.c_str();
  block.coreFolder = wideFolder.c_str();
  block.logCallback = &LurcaLogCb;
  block.three = 3;
  if (!dispatcher_(LURCA_EV_APPLY_UPDATE, &block) || block.result != LURCA_RC_SUCCESS) {
    trace.LogError("%s: Lurca update error=<%s>, lurcaDir=<%s> defFile=<%s>", name, GetLurcaResultText(block.result),
                   coreFolder_, updateFile);
    return false;
  }
  return true;
}

bool LurcaInterface::WalkLinesInFile(std::string_view fileName, LineCallback callback, void* context) {
  const char* name = HW_LOG_NAME;
  ScopeTrace trace(name);
  if (fileName.empty() || callback == nullptr) {
    trace.LogError("%s: bad fileName<%X> callback=0x%X\n", name, static_cast<const void*>(fileName.data()),
                   reinterpret_cast<std::uintptr_t>(callback));
    return false;
  }
  const std::string path = platform::JoinPath(coreFolder_, fileName);
  std::FILE* file = platform::OpenFile(path, "rb");
  if (file == nullptr) {
    trace.LogError("%s: Failed in opening file<%s> errorCode<%d>, errno<%d>\n", name, path, platform::GetLastError(),
                   errno);
    return false;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);

  unsigned char mark[3] = {};
  const std::size_t markBytes = std::fread(mark, 1, 3, file);
  enum class Encoding { Utf8, Utf16Le } encoding = Encoding::Utf8;
  std::size_t skip = 0;
  if (markBytes == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
    skip = 3;
  } else if (markBytes >= 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
    encoding = Encoding::Utf16Le;
    skip = 2;
  } else if (markBytes >= 2 && mark[0] == 0xFE && mark[1] == 0xFF) {
    platform::SetLastError(ERROR_INVALID_DATA);
    trace.LogError("%s: Failed in opening file<%s> errorCode<%d>, errno<%d>\n", name, path, ERROR_INVALID_DATA, EINVAL);
    return false;
  }
  // Bytes of the current line in the file's encoding; a line past the limit is skipped whole.
  const std::size_t byteLimit = (encoding == Encoding::Utf8 ? 3 : 2) * kMaxDefinitionLine + 4;
  std::string raw;
  bool overLong = false;
  bool haveLow = false;
  unsigned char low = 0;
  unsigned lineNumber = 0;
  auto deliver = [&](bool hadLineFeed) {
    ++lineNumber;
    // Malformed text becomes U+FFFD here, so callers only ever see well-formed UTF-8.
    std::string line = encoding == Encoding::Utf8
                           ? platform::Utf16ToUtf8(platform::Utf8ToUtf16(raw))
                           : platform::Utf16LeToUtf8(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    raw.clear();
    if (hadLineFeed && !line.empty() && line.back() == '\r') line.pop_back();
    if (hadLineFeed) line += '\n';
    if (overLong || platform::Utf16Length(line) > kMaxDefinitionLine) {
      overLong = false;
      trace.LogWarning("%s: Dropped an over-long line<%u> of file<%s>\n", name, lineNumber, path);
      return true;
    }
    return callback(line, context);
  };

  std::vector<unsigned char> chunk(65536);
  std::size_t have = markBytes;
  std::copy_n(mark, markBytes, chunk.begin());
  std::size_t at = skip;
  bool keepGoing = true;
  while (keepGoing) {
    if (at >= have) {
      have = std::fread(chunk.data(), 1, chunk.size(), file);
      at = 0;
      if (have == 0) break;
    }
    if (encoding == Encoding::Utf8) {
      const unsigned char c = chunk[at++];
      if (c == '\n') {
        keepGoing = deliver(true);
        continue;
      }
      if (raw.size() < byteLimit)
        raw += static_cast<char>(c);
      else
        overLong = true;
    } else {
      // A unit may straddle two reads: its low byte waits for its high byte.
      const unsigned char c = chunk[at++];
      if (!haveLow) {
        low = c;
        haveLow = true;
        continue;
      }
      haveLow = false;
      if (low == '\n' && c == 0) {
        keepGoing = deliver(true);
        continue;
      }
      if (raw.size() < byteLimit) {
        raw += static_cast<char>(low);
        raw += static_cast<char>(c);
      } else {
        overLong = true;
      }
    }
  }
  if (keepGoing && (!raw.empty() || overLong)) deliver(false);
  return true;
}
