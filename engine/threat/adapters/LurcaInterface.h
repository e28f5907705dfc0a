// The engine's binding to the scan-engine core: the loaded core library, its one entry
// point, and the requests the engine sends it. The core detects; the engine asks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/threat/adapters/QdfwCRC8.h"
#include "include/LurcaEvents.h"
#include "platform/modules.h"
#include "platform/win_types.h"

// What one detection request found. The core's callbacks fill it.
struct DetectionResult {
  bool isFileInfector = false;
  bool isSuspicious = false;
  QdfwCRC8* crc8 = nullptr;  // receives the object signature when set
  std::uint32_t threatId = 0;
  std::int32_t coreResult = LURCA_RC_NO_OPERATION;
  std::int32_t disposition = 0;
  std::int32_t listType = 0;
  // MapLurcaListType of the list type (1 to 10); the engine's own: 11 a definitions lookup
  // of the path, 12 the heuristic test, 13 a user-known entity.
  std::int32_t detectionType = 0;
  // 0 none, 1 known good, 2 known bad, 3 suspicious, 4 user-known good, 5 user-known bad.
  std::int32_t dispositionKind = 0;
};

inline constexpr std::int32_t kDetectionByPathLookup = 11;
inline constexpr std::int32_t kDetectionByHeuristic = 12;
inline constexpr std::int32_t kDetectionByUserEntity = 13;
inline constexpr std::int32_t kKindUserKnownGood = 4;
inline constexpr std::int32_t kKindUserKnownBad = 5;

// The record the engine hands the core as a request's callback context.
struct LurcaCallbackContext {
  std::int32_t tag = 0;  // 4 a detection that fills `result`; 18 inside an archive; a trace type
  std::string objectName;
  DetectionResult* result = nullptr;
  void* callerValue = nullptr;  // the scanner of an archive walk, or the white-list answer
  bool matched = false;
};
inline constexpr std::int32_t kContextDetection = 4;
inline constexpr std::int32_t kContextArchive = 18;

class LurcaInterface {
 public:
  using LineCallback = bool (*)(std::string_view line, void* context);

  LurcaInterface();
  ~LurcaInterface();
  LurcaInterface(const LurcaInterface&) = delete;
  LurcaInterface& operator=(const LurcaInterface&) = delete;

  void Reset();
  // Loads the core from coreFolder by full path and starts it. True also when the core
  // loaded but did not start (IsStarted then tells).
  bool InitLurcaEnv(std::string_view coreFolder);
  void Shutdown();

  bool FindNextThreatId(std::uint32_t previousThreatId, std::uint32_t* nextThreatId);
  // buffer: a zeroed record of sizeof(QdfwThreatData) bytes.
  bool QueryThreatData(std::uint32_t threatId, QdfwThreatData* buffer);
  bool QueryThreatIdFromTrace(std::uint32_t traceType, std::string_view key, std::uint32_t* threatId,
                              std::int16_t* secondResult);
  // The definitions version or release date, trimmed; capacity in UTF-16 units.
  bool GetDefsVersion(std::string& out, std::size_t capacityChars = 1024);
  bool GetDefReleaseDate(std::string& out, std::size_t capacityChars = 1024);
  bool QueryWhiteList(std::string_view path, QdfwCRC8* signature);
  bool IsSuspiciousFile(std::string_view path);
  bool IsSuspiciousBuf(const void* data, std::uint32_t length, std::string_view name);
  std::uint32_t DetectThreatInFile(LurcaDispositionCb callback, std::uint32_t flags, std::string_view path,
                                   DetectionResult* result, void* callerValue);
  std::uint32_t DetectThreatInBuf(LurcaDispositionCb callback, std::uint32_t flags, std::string_view name,
                                  const void* data, std::uint32_t length, DetectionResult* result, void* callerValue);
  // Trace types 2 (process), 19 (module) and 20 (process memory) only.
  std::uint32_t DetectThreatInTraceBuf(std::uint32_t traceType, const void* data, std::uint32_t length,
                                       void* callerValue, std::string_view name);
  // Asks the core to clean a file in place, or with archiveMember the member named by the
  // key "archive path|member name". The outcome reaches callback (phase 7), not the result.
  bool RemediateFile(std::string_view path, bool archiveMember, LurcaDispositionCb callback, void* context);
  // The same for a memory buffer; a cleaned copy reaches callback in phase 7.
  bool RemediateBuffer(const void* data, std::uint32_t length, std::string_view name, LurcaDispositionCb callback,
                       void* context);
  bool ApplyDefinitionUpdate(std::string_view updateFile);
  // Reads a line file of the core folder and hands each line, with its line feed, to
  // callback until it answers false. A line longer than kMaxDefinitionLine UTF-16 units is
  // dropped whole and logged, never handed over in pieces.
  bool WalkLinesInFile(std::string_view fileName, LineCallback callback, void* context);

  // Read and written under the engine critical section.
  bool IsStarted() const;
  void SetStarted(bool started);
  bool IsAVEnabled() const;
  void SetAVEnabled(bool enabled);

  const std::string& CoreFolder() const { return coreFolder_; }
  LurcaEventDispatcherFn Dispatcher() const { return dispatcher_; }

 protected:
  // Where events go: the bound module's entry point, unless a subclass puts another in
  // its place (the bound core is still shut down with the interface).
  LurcaEventDispatcherFn dispatcher_ = nullptr;

 private:
  bool SendObject(LurcaObjectRequest& request, int failureLevel, const char* logName, const char* message,
                  std::string_view name);

  HMODULE module_ = nullptr;
  LurcaEventDispatcherFn bound_ = nullptr;  // the module's own entry point
  std::string coreFolder_;
  bool started_ = false;
  bool avEnabled_ = true;
};

inline constexpr std::size_t kMaxDefinitionLine = 8190;

// The text of a core result or disposition code; "Unknown (N)" outside 0 to 45.
std::string GetLurcaResultText(int code);
// List type to detection type: 7->1, 12->2, 13->3, 14->4, 16->5, 20->6, 21->7, 22->8,
// 23->9, 24->10, else 0.
int MapLurcaListType(int listType);

// The core's trace key of a file path: "C:\Windows\notepad.exe" -> "\\WINDOWS\NOTEPAD.EXE"
// (the drive and the backslashes after it dropped); any other path only upper-cased. Cut
// to bufferChars - 1 UTF-16 units. Returns the key's length in UTF-16 units, 0 on failure.
std::size_t MakeFileTraceKey(std::string_view path, std::string& key, std::size_t bufferChars = 1040);

// Callbacks handed to the core.
void LurcaLogCb(int level, const LurcaWChar* text);
void LurcaSuspiciousObjectCb(int phase, LurcaObjectDescriptor* descriptor);
void LurcaDispositionObjectCb(int phase, LurcaObjectDescriptor* descriptor);
void LurcaQueryWhiteListCb(int phase, LurcaObjectDescriptor* descriptor);
void TraceBufDispositionCb(int phase, LurcaObjectDescriptor* descriptor);
