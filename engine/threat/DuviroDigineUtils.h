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
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/common/LocationServices.h"
#include "engine/common/RegistryLocations.h"
#include "engine/threat/adapters/ThreatQueries.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/modules.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/win_types.h"

// The files of several names one file pass has read, by volume and file index, with what
// their content was found to be: a file reached through several links is read once, and
// each of its names gets the same content verdict.
struct FilesRead {
  struct Verdict {
    std::uint32_t threatId = 0;
    std::int32_t coreResult = 0;
    std::int32_t disposition = 0;
    std::int32_t listType = 0;
    std::int32_t detectionType = 0;
    std::int32_t dispositionKind = 0;
    bool isFileInfector = false;
    bool suspicious = false;  // by the heuristic test, when the check ran it
    std::uint32_t crcLow = 0;
    std::uint32_t crcHigh = 0;
  };
  std::map<std::pair<std::uint64_t, std::uint64_t>, Verdict> files;
};

class CustomCryptoClass;
class EncDecUtils;
class FileUtils;
class RebootCleanerSetup;
class SystemData;

struct DetectionResult;

// What the rootkit engine reads for a threat query: the file at path, else (when the file
// cannot be read) size bytes at baseAddress in processId's memory; only sizes within
// [minSize, maxSize] are read. A locked file found bad is unlocked when unlockLockedFile.
struct RootkitObject {
  QDRECallEntry entry = nullptr;
  DWORD reHandle = 0;
  DWORD processId = 0;
  const char* path = nullptr;
  const void* baseAddress = nullptr;
  DWORD size = 0;
  DWORD minSize = 0;
  DWORD maxSize = 0;
  bool unlockLockedFile = false;
  void* fileInfo = nullptr;
};

// A module image in a process's memory, read through the rootkit engine when its entry and
// handle are given; isProcessImage tells the process's own image from a module it loaded.
struct ModuleImage {
  const char* path = nullptr;
  DWORD processId = 0;
  const void* baseAddress = nullptr;
  DWORD size = 0;
  QDRECallEntry entry = nullptr;
  DWORD reHandle = 0;
  bool isProcessImage = false;
};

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
  static constexpr const char* kQuarantinePassPhrase = "QuarryVaultKeys::MakeCipherHolder";

  // ---------------------------------------------------------------------------------
  // Rootkit-engine queries (DuviroDigineUtils_Rootkit.cpp).
  // Each takes the rootkit engine's entry and a handle the caller opened with it (note the
  // order: the two reads take the entry first). Without either, or without a path or key,
  // each gives its failure result without calling the engine.

  // The whole file when its size lies in minSize..maxSize (else skipped). A read that
  // failed may leave bytes as long as the file.
  RootkitFileRead REReadFile(QDRECallEntry entry, DWORD handle, const char* path, DWORD minSize, DWORD maxSize);
  // size bytes of a process's memory into buffer, zeroed first.
  bool REReadMemory(void* buffer, const void* baseAddress, DWORD size, DWORD processId, QDRECallEntry entry,
                    DWORD handle);
  bool RECheckFileExists(DWORD handle, QDRECallEntry entry, const char* path);
  // The program file a command line starts, its existence asked of the rootkit engine and
  // ".EXE" tried for a name without a dot; empty when none is found.
  std::string& REGetFilePathFromPathWithCommand(DWORD handle, QDRECallEntry entry, const char* commandLine,
                                                std::string& out);
  // The ids (12 and above) of the processes whose executable is exePath.
  void REFindProcessIDByExePath(DWORD handle, QDRECallEntry entry, const char* exePath, std::list<DWORD>& out);
  // lastError gets the system error of the walk (ERROR_NOT_FOUND for a missing key).
  bool RERegistryKeyExists(DWORD handle, QDRECallEntry entry, HKEY hive, const char* key, DWORD* lastError);
  // output, when given, receives the engine's 32-bit status.
  bool RERegistryValueExists(DWORD handle, QDRECallEntry entry, HKEY hive, const char* key, const char* valueName,
                             void* output);
  // 0 read (type and data set), 1 no such key, 2 the value was not read, -1 the key lookup
  // failed otherwise, -2 bad input. Outputs are untouched unless the result is 0.
  int REQueryRegistryValue(DWORD handle, QDRECallEntry entry, HKEY hive, const char* key, const char* valueName,
                           DWORD* type, std::vector<BYTE>& data);
  bool REDeleteRegistryValue(DWORD handle, QDRECallEntry entry, HKEY hive, const char* key, const char* valueName);
  bool REDeleteRegistryKey(DWORD handle, QDRECallEntry entry, HKEY hive, const char* key);
  // Command 22: the engine closes the handles that lock the file. A failure gives the
  // system error in lastError and the engine's status in apiResult.
  bool REUnlockFile(DWORD handle, QDRECallEntry entry, const char* path, DWORD* lastError, int* apiResult);
  // The service whose ImagePath names filePath, through the ordinary registry; empty for none.
  std::string& IsFileRunningAsService(const char* filePath, std::string& serviceName);

  // Callbacks of the engine's walks: (item type, item, context).
  static std::int32_t REFindPidCallback(std::int32_t reason, void* item, void* context);
  static std::int32_t RERegKeyLookupCb(std::int32_t kind, void* item, void* context);
  static std::int32_t RERegKeyValueLookupCb(std::int32_t kind, void* item, void* context);
  static std::int32_t RERegQueryKeyValueCb(std::int32_t kind, void* item, void* context);
  // Sub-key callback of IsFileRunningAsService: (hive, key, service name, this object,
  // file path, its length, &serviceName, unused); true stops the walk.
  static bool ServiceDetectionInRegistryCb(HKEY hive, const char* keyPath, const char* subKey, void* object,
                                           const char* filePath, int length, void* serviceName, void* unused);

  // ---------------------------------------------------------------------------------
  // COM and registry location resolution (DuviroDigineUtils_Locations.cpp).
  // Registry keys are matched upper-cased; class identifiers cut from a key come out upper case.

  // The text from the first "{" to the next "}", or empty.
  static std::string& ExtractGuidText(const char* text, std::string& out);
  // The in-process server file of a class, machine-wide or of any user; the last resolved
  // text (perhaps of a missing file) when none exists.
  std::string& GetFilePathFromCLSID(const char* clsid, std::string& out);
  std::string& GetCLSIDfromRegistryLocations(HKEY hive, const char* key, const char* valueName, std::string& out);
  // The file a registry location names. handle and entry may be absent (0, null).
  LocatedFile GetFilePathfromRegistryLocations(DWORD handle, QDRECallEntry entry, const RegistryLocation& location);
  // Whether some class names filePath as its in-process server.
  bool COMDetectionInRegistryCb(const char* filePath);
  // Its sub-key callback: (hive, key, sub-key path, this object, file path, its length,
  // &found, unused); true stops the walk.
  static bool COMDetectionInRegistryCb(HKEY hive, const char* keyPath, const char* subKeyPath, void* object,
                                       const char* filePath, int length, void* found, void* unused);
  // Registers or unregisters nothing; true.
  bool RegUnRegCOM(const char* filePath, bool registerServer);

  // The context's services these two groups borrow; null: the defaults (LocationServices.h).
  void SetLocationServices(LocationServices* services) { locationServices_ = services; }

  // ---------------------------------------------------------------------------------
  // Threat queries (DuviroDigineUtils_Threats.cpp).
  // Threat queries: the user's known entities first, then the core by content, then by
  // path against the definitions, then (when asked) the core's heuristic test.
  // True when result->threatId is not 0.
  bool IsFileThreat(FileScanRequest* request, DetectionResult* result, std::int16_t* optionalScan);
  // sourceKind: 0 file contents, 1 memory of a process, 2 memory read without a process id.
  bool IsBufferThreat(DetectionResult* result, int sourceKind, const void* buffer, DWORD size, const char* name);
  // The threat id of a module image in a process's memory, 0 for none.
  DWORD IsProcessModuleThreat(const ModuleImage& module);
  // A file that only the rootkit engine can read, or its image in memory.
  bool IsRootkitThreat(const RootkitObject& object, DetectionResult* result, std::int16_t* optionalScan);
  bool QueryFilePathThreatId(const char* path, DWORD* threatId, std::int16_t* optionalScan);

  // Services the queries borrow in place of the object's own (ThreatQueries.h); null
  // goes back to its own.
  void SetThreatQueryServices(ThreatQueryServices* services) { threatServices_ = services; }

  // ---------------------------------------------------------------------------------
  // Members, in their documented order.
  SystemData* pSD;                          // the context's special-folder tables; not owned
  FileUtils* pFileUtils;                    // owned
  CustomCryptoClass* pCrypto;               // owned
  bool bAllUsers;                           // true from Init on
  EncDecUtils* pQuarantineCipher;           // owned; made by CreateQuarantineCipher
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

  // Rootkit-engine queries and location resolution.
  LocationServices& Locations() {
    static LocationServices defaults;
    return locationServices_ != nullptr ? *locationServices_ : defaults;
  }
  LocationServices* locationServices_ = nullptr;

  // Threat queries.
  ThreatQueryServices& Services();
  // Reads length bytes of an open file into the reusable buffer; null with the last error
  // when the read fails or the file ends early.
  const unsigned char* ReadFileContents(HANDLE file, std::uint64_t length);

  ThreatQueryServices* threatServices_ = nullptr;
  std::unique_ptr<ThreatQueryServices> ownServices_;  // made on first use
  platform::HeapBlock<unsigned char> readBuffer_;     // file contents of a check, kept for the next one
  std::size_t readCapacity_ = 0;
};

// The approval that KillProcessTree asks before it ends a process; context is the
// DuviroDigineUtils of the engine context. Approves only a process whose image is a
// killable image (DuviroDigineUtils::AddKillableImage), never the engine's own process,
// the idle or System process, or a critical system process.
BOOL KillProcessCallback(DWORD processId, const char* exeName, void* context);
