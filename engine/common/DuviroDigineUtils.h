// The per-context engine service object: every scanner, trace, fix and cleaner of an
// engine context reaches the engine's shared services through it. It owns the objects
// the engine needs once per context, keeps the process and backup functions it loads by
// name, and offers the services that fit no single utility class. One object per
// context and one context per thread: it takes no locks.
//
// The declarations come in groups, each implemented in its own source file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/modules.h"
#include "platform/processes.h"
#include "platform/win_types.h"

class CustomCryptoClass;
class EncDecUtils;
class FileUtils;
class RebootCleanerSetup;
class SystemData;

#include "engine/common/ThreatQueries.h"
#include "platform/win_types.h"

struct DetectionResult;

class DuviroDigineUtils {
 public:
  DuviroDigineUtils();
  // Releases whatever the object still owns, as Dispose does.
  virtual ~DuviroDigineUtils();
  DuviroDigineUtils(const DuviroDigineUtils&) = delete;
  DuviroDigineUtils& operator=(const DuviroDigineUtils&) = delete;

  // ---------------------------------------------------------------------------------
  // The object, its lifecycle and general services (DuviroDigineUtils.cpp).

  // Every member back to its fresh value (pointers and handles null, bAllUsers true,
  // platformType -1), releasing nothing. Returns this.
  DuviroDigineUtils* Init();
  // Binds the context's special-folder tables and makes the owned objects. False (with
  // 16007 for a null sd, ERROR_NOT_ENOUGH_MEMORY when memory runs out) on failure.
  bool Create(SystemData* sd);
  // Releases every owned object and library, then Init. Always true.
  bool Dispose();

  // psapi on the NT family, the snapshot functions of kernel32 otherwise.
  bool LoadProcessHelperLibs();
  bool UnloadProcessHelperLibs();
  bool LoadPSAPI();
  bool LoadKernel32Funcs();

  // The real file behind a registry or process-list path form (quotes, "\??\",
  // "\SystemRoot\", environment forms, paths relative to the system folders), lower
  // case; empty when it names none. An absolute drive path is kept even when missing.
  std::string& ResolvePathEx(const char* path, std::string& out);
  // The target of a shortcut file in its long form, cut to targetChars - 1 UTF-16 units.
  // E_FAIL for a network target, an empty one, or a drive root that is not a fixed or
  // removable drive; the load's failure when the link cannot be read.
  HRESULT ResolveLink(HWND window, const char* linkPath, std::string& target, int targetChars);
  // The executable file of a running process; true when out is not empty.
  bool GetProcessFilePath(DWORD processId, const char* exeName, std::string& out);
  // Asks the process first; exeName serves only when the process cannot tell and the
  // name is an absolute path.
  bool GetProcessFilePathNT4(DWORD processId, const char* exeName, std::string& out);
  bool GetProcessFilePathNonNT4(DWORD processId, const char* exeName, std::string& out);

  // The images whose processes KillProcessCallback may approve: the threat's file and
  // the other detected files. Compared by their long full paths, without regard to case.
  void AddKillableImage(const char* path);
  void ClearKillableImages();
  bool IsKillableImage(const std::string& path) const;
  // An image of the processes Windows cannot run without (smss, csrss, wininit, winlogon,
  // services, lsass, lsm, svchost) in the system folder.
  bool IsCriticalSystemImage(const std::string& path) const;

  // The quarantine cipher, made on first use; null when it cannot be made.
  EncDecUtils* CreateQuarantineCipher();
  // The rootkit engine's handle, 0 without a bound rootkit engine or on failure.
  DWORD GetREHandle();

  // "%Y-%m-%dT%H:%M:%S" of the current UTC time, no zone suffix; returns out.
  static const std::string& GetCurrentDateTimeStampUTC(std::string& out);
  // The text after the last backslash; the whole path without one; empty for null.
  static std::string& GetFileNameFromPath(const char* path, std::string& out);
  // Whether the system protects the file (sfc.dll); FALSE when that cannot be asked.
  static BOOL IsSfcProtectedFile(const char* path);
  // value rounded down to a multiple of alignment, a power of two.
  static DWORD AlignDown(DWORD value, DWORD alignment);

  // The fixed pass phrase of the quarantine cipher: quarantined files can only be
  // restored with the phrase that encrypted them, so it never changes.
  static constexpr const char* kQuarantinePassPhrase = "DuviroDigineUtils::QuarantineKeys";

  // ---------------------------------------------------------------------------------
  // Rootkit-engine queries.

  // ---------------------------------------------------------------------------------
  // COM and registry location resolution.

  // ---------------------------------------------------------------------------------
  // Threat queries (DuviroDigineUtils_Threats.cpp).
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

  // ---------------------------------------------------------------------------------
  // Members, in their documented order.
  SystemData* pSD;                 // the context's special-folder tables; not owned
  FileUtils* pFileUtils;           // owned
  CustomCryptoClass* pCrypto;      // owned
  bool bAllUsers;                  // true from Init on
  EncDecUtils* pQuarantineCipher;  // owned; made by CreateQuarantineCipher
  RebootCleanerSetup* pRebootCleanerSetup;  // owned
  HMODULE hPsapi;
  HMODULE hKernel32;
  PFN_EnumProcesses pFnEnumProcesses;
  PFN_EnumProcessModules pFnEnumProcessModules;
  PFN_GetModuleFileNameExW pFnGetModuleFileNameEx;
  PFN_GetModuleInformation pFnGetModuleInformation;
  PFN_CreateToolhelp32Snapshot pFnCreateToolhelp32Snapshot;
  // The ANSI walkers on platform type 1, the wide ones otherwise (see ProcessUtils.h).
  FARPROC pFnProcess32First;
  FARPROC pFnProcess32Next;
  FARPROC pFnModule32First;
  FARPROC pFnModule32Next;
  // "BackupRead" and "BackupSeek", for listing alternate data streams; null where the
  // machine lacks them or on platform type 1.
  FARPROC pFnBackupRead;
  FARPROC pFnBackupSeek;
  int platformType;  // -1 until Create reads it

 private:
  // A folder of the special-folder model ("%SYSTEM%", "%WINDOWS%"); empty when unknown.
  std::string SpecialFolder(std::string_view token) const;
  // The path as KillableImage compares it.
  static std::string ImageKey(const std::string& path);

  // Objects of the cleaning subsystem (DuviroDigineUtils.cpp, at its end).
  bool CreateRebootCleanerSetup(SystemData* sd);
  void ReleaseRebootCleanerSetup();
  EncDecUtils* NewQuarantineCipher(const char* passPhrase);
  void ReleaseQuarantineCipher();

  std::set<std::string> killableImages_;

  // Threat queries.
  ThreatQueryServices& Services();
  // Reads a whole file of length bytes into the reusable buffer.
  const unsigned char* ReadFileContents(const char* path, std::uint64_t length);

  ThreatQueryServices* threatServices_ = nullptr;
  std::unique_ptr<unsigned char[]> readBuffer_;  // file contents of a check, kept for the next one
  std::size_t readCapacity_ = 0;
};

// The approval that KillProcessTree asks before it ends a process; context is the
// DuviroDigineUtils of the engine context. Approves only a process whose image is a
// killable image (DuviroDigineUtils::AddKillableImage), never the engine's own process,
// the idle or System process, or a critical system process.
BOOL KillProcessCallback(DWORD processId, const char* exeName, void* context);
