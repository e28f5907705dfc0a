// What the trace classes use of a cleaning run: the run's cleaning utilities, the host's
// progress answer and the fixes of the quarantine record being built. The cleaning
// subsystem supplies the implementations; the traces only call through these.
#pragma once

#include <cstdint>
#include <string>

#include "engine/threat/RebootCleanerSetup.h"
#include "engine/threat/adapters/ThreatQueries.h"
#include "platform/file_handles.h"
#include "platform/registry.h"
#include "platform/win_types.h"

class ArchiveFileTrace;
class DuviroDigineUtils;

// What the scan saw of a file, so that the cleaner changes that object or none: its
// identity and its folder's while the trace lives in memory; only its size once the trace
// was read back from a document. The content MD5 travels beside it as the trace's md5.
struct ScannedFile {
  platform::FileIdentity object;
  platform::FileIdentity folder;
  std::int64_t size = -1;  // -1: not known
  bool Known() const { return object.known || size >= 0; }
};

// The object a file fix acts on as the trace found it, and what its fix records.
struct FileFixSubject {
  std::uint32_t kind = 0;  // the trace type
  bool encrypt = true;     // the quarantined copy is to be encrypted
  bool folderStream = false;
  bool fileInfector = false;
  bool hidden = false;  // only the rootkit engine sees it
  bool transient = false;
  DWORD crc8Low = 0;
  DWORD crc8High = 0;
  std::string md5{};  // of the content the scan saw; empty when not known
  DWORD detectionType = 0;
};

// What a buffer's remediation gave: the status, and with status 0 the disinfected copy
// when the core made one (allocated with malloc, the caller's).
struct RemediatedBuffer {
  int status = 0;
  BYTE* cleanCopy = nullptr;
  DWORD cleanLength = 0;
};

// How a folder goes into quarantine.
struct FolderMove {
  bool moveContents = true;  // false: only the folder's own files, the folder stays
  bool hidden = false;       // only the rootkit engine sees it
};

class FileFix {
 public:
  virtual ~FileFix() = default;
  // The object the following operations on path must find there; a default ScannedFile
  // expects nothing but what the path itself gives.
  virtual void ExpectScannedFile(const char* /*path*/, const ScannedFile& /*scanned*/) {}
  // Whether this record already moved the file at path into quarantine.
  virtual bool AlreadyQuarantined(const char* /*path*/) { return false; }
  // Disinfects the file or moves it to quarantine (never inside the Windows folder: -3).
  // Statuses: -3 and -1 failed, -2 not moved, anything else done. The core's verdict may
  // change subject.fileInfector.
  virtual int RemediateFile(const char* path, FileFixSubject& subject) = 0;
  // Whether the fix, unable to move the file now (a locked file), listed it for deletion
  // at the next boot.
  virtual bool IsListedForNextBootDeletion(const char* /*path*/) { return false; }
  // Statuses: -3 and -1 failed, -2 not moved, anything else done.
  virtual int MoveFileToQuarantine(const char* path, const FileFixSubject& subject) = 0;
  virtual int MoveFolderToQuarantine(const char* path, const FolderMove& move) = 0;
  virtual int RemediateArchive(const ArchiveFileTrace& trace) = 0;
  // Of the subject only the file-infector flag and what the detection recorded (CRC8, md5,
  // detection type) count: a buffer is always kept as a transient buffer.
  virtual RemediatedBuffer RemediateBuffer(const BYTE* data, DWORD length, const char* name,
                                           const FileFixSubject& subject) = 0;
};

// A registry value's type and its size bytes of data.
struct RegValueData {
  DWORD type = REG_NONE;
  const BYTE* data = nullptr;
  DWORD size = 0;
};

// How RegDelExistingKey removes a key.
struct KeyDeletion {
  bool walkValues = false;     // the key's values are deleted and recorded first
  bool subKeyRequired = true;  // a null sub-key is refused
  int mode = 0;                // the walk mode
};

// Registry removals recorded in the quarantine record, so that they can be undone. A
// removal that fails is listed for the next boot by the fix itself.
class RegistryFix {
 public:
  virtual ~RegistryFix() = default;
  // Mode 1 only records, mode 2 deletes without recording, other modes delete and record.
  // Non-zero on success.
  virtual BOOL RegDelValue1(HKEY hive, const char* key, const char* valueName, int mode) = 0;
  virtual BOOL RegDelExistingValue(HKEY hive, const char* key, const char* valueName, const RegValueData& value,
                                   int mode) = 0;
  // The whole tree below key, recorded value by value.
  virtual BOOL RecurseDeleteKey(HKEY hive, const char* key, int mode) = 0;
  virtual BOOL RegDelExistingKey(HKEY hive, const char* key, const char* subKey, const KeyDeletion& how) = 0;
};

// The cleaner's utilities. The repairs that a file's cleaning asks for answer false on
// failure; the defaults stand for a run that has none of them and report failure.
class CleaningUtils {
 public:
  virtual ~CleaningUtils() = default;
  // False when the host cancels the cleaning.
  virtual bool ReportCleanerProgress(std::uint32_t kind, const char* item) = 0;
  // The fixes of the quarantine record being built; null outside a threat's cleaning.
  virtual FileFix* GetFileFix() = 0;
  virtual RegistryFix* GetRegistryFix() { return nullptr; }

  virtual bool RemoveService(const char* /*serviceName*/) { return false; }
  virtual bool RemoveIfRunningAsWinlogon(const char* /*path*/) { return false; }
  virtual bool KillAutoRunLocationsRegistryAll(const char* /*path*/) { return false; }
  virtual bool RemoveStartupShortcuts(const char* /*path*/) { return false; }
  virtual void FixSystemFileReferences(const char* /*path*/) {}
  virtual bool FixLSPEntries(const char* /*path*/, const char* /*controlSet*/) { return false; }
  virtual bool FixAllLSAPackages(const char* /*path*/) { return false; }

  DuviroDigineUtils* utils = nullptr;
  // The rootkit engine, when the cleaner bound it; null and 0 otherwise.
  QDRECallEntry reEntry = nullptr;
  DWORD reHandle = 0;
};

// The cleaning context a trace receives before its removal.
class Cleaner {
 public:
  virtual ~Cleaner() = default;
  CleaningUtils* cleaningUtils = nullptr;
};
