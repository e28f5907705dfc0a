// The per-context engine service object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/common/ThreatQueries.h"
#include "platform/win_types.h"

struct DetectionResult;

class DuviroDigineUtils {
 public:
  // out = the current UTC time as "%Y-%m-%dT%H:%M:%S", no zone suffix; returns out.
  static const std::string& GetCurrentDateTimeStampUTC(std::string& out);

  // Threat queries: the user's known entities first, then the core by content, then by
  // path against the definitions, then (when asked) the core's heuristic test.
  // True when result->threatId is not 0.
  bool IsFileThreat(FileScanRequest* request, DetectionResult* result, std::int16_t* optionalScan);
  // sourceKind: 0 file contents, 1 memory of a process, 2 memory read without a process id.
  bool IsBufferThreat(DetectionResult* result, int sourceKind, const void* buffer, DWORD size, const char* name);
  // The threat id of a module image in a process's memory, 0 for none.
  DWORD IsProcessModuleThreat(const char* path, DWORD processId, const void* baseAddress, DWORD size,
                              QDRECallEntry entry, DWORD reHandle, bool isProcessImage);
  // A file that only the rootkit engine can read, or its image in memory.
  bool IsRootkitThreat(DetectionResult* result, std::int16_t* optionalScan, QDRECallEntry entry, DWORD reHandle,
                       DWORD processId, const char* path, const void* baseAddress, DWORD size, DWORD minSize,
                       DWORD maxSize, bool unlockLockedFile, void* fileInfo);
  bool QueryFilePathThreatId(const char* path, DWORD* threatId, std::int16_t* optionalScan);

  // The context's services the queries borrow; null: the defaults (ThreatQueries.h).
  void SetThreatQueryServices(ThreatQueryServices* services) { threatServices_ = services; }

 private:
  ThreatQueryServices& Services();
  // Reads a whole file of length bytes into the reusable buffer.
  const unsigned char* ReadFileContents(const char* path, std::uint64_t length);

  ThreatQueryServices* threatServices_ = nullptr;
  std::unique_ptr<unsigned char[]> readBuffer_;  // file contents of a check, kept for the next one
  std::size_t readCapacity_ = 0;
};
