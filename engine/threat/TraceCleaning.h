// What the trace classes use of a cleaning run: the run's cleaning utilities, the host's
// progress answer and the fixes of the quarantine record being built. The cleaning
// subsystem supplies the implementations; the traces only call through these.
#pragma once

#include <cstdint>
#include <string>

#include "engine/common/ThreatQueries.h"
#include "platform/win_types.h"

class ArchiveFileTrace;
class DuviroDigineUtils;

class FileFix {
 public:
  virtual ~FileFix() = default;
  // Statuses: -3 and -1 failed, -2 not moved, anything else done.
  virtual int MoveFileToQuarantine(std::uint32_t kind, const char* path, bool encrypt, int reserved,
                                   bool folderStream, bool fileInfector, bool hidden, bool transient, DWORD crc8Low,
                                   DWORD crc8High, const std::string& md5, DWORD detectionType) = 0;
  virtual int MoveFolderToQuarantine(const char* path, bool moveContents, bool reserved, bool hidden) = 0;
  virtual int RemediateArchive(const ArchiveFileTrace& trace) = 0;
  // A disinfected copy comes back through cleanCopy (allocated with malloc) only with status 0.
  virtual int RemediateBuffer(const BYTE* data, DWORD length, const char* name, bool unused, bool& fileInfector,
                              BYTE** cleanCopy, DWORD* cleanLength, DWORD crc8Low, DWORD crc8High,
                              const std::string& md5, DWORD detectionType) = 0;
};

class CleaningUtils {
 public:
  virtual ~CleaningUtils() = default;
  // False when the host cancels the cleaning.
  virtual bool ReportCleanerProgress(std::uint32_t kind, const char* item) = 0;
  // The file fix of the quarantine record being built; null outside a threat's cleaning.
  virtual FileFix* GetFileFix() = 0;
  DuviroDigineUtils* utils = nullptr;
  // The rootkit engine the cleaner bound for its run; null and 0 when none is bound.
  QDRECallEntry reEntry = nullptr;
  DWORD reHandle = 0;
};

// The cleaning context a trace receives before its removal.
class Cleaner {
 public:
  virtual ~Cleaner() = default;
  CleaningUtils* cleaningUtils = nullptr;
};

// The next-boot lists a trace adds itself to when it cannot be removed now.
class RebootCleanerSetup {
 public:
  virtual ~RebootCleanerSetup() = default;
  // A folder is listed with a closing backslash; nothing for an empty path.
  virtual void AddFileForRebootCleaner(const char* path, bool isFolder, bool isHidden) = 0;
};
