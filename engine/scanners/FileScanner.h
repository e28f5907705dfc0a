// The file pass of a scan run: the boot record, the common-tactics scan, the user's paths
// (or the drives, or the system drive) and the known folders of the definitions. Every
// detected file, folder and archive member is filed as a trace of its threat.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/threat/ProgressCallbacks.h"
#include "engine/threat/Scanner.h"
#include "include/LurcaEvents.h"
#include "platform/find.h"

class ScanCommonTactics;
struct FilesRead;
class CommonTacticsServices;

// Walk outcomes of one entry, as the find functions take them from their callback.
inline constexpr int kWalkGoOn = 0;
inline constexpr int kWalkStop = 1;
inline constexpr int kWalkSkip = 2;

inline constexpr std::uint32_t kGenericMBRRootkitThreatId = 4068502;
inline constexpr const char* kKnownFoldersFile = "qscnf.vdx";

class FileScanner : public Scanner {
 public:
  FileScanner();
  ~FileScanner() override;

  bool Create() override;
  bool Dispose() override;
  std::int32_t Scan() override;
  std::string GetName() const override { return "File"; }
  void ResetState() override;

  std::int32_t DoOnlyUserSpecifiedPathsScan();
  std::int32_t DoFullDriveScan(bool excludeRemovable);
  std::int32_t ScanFolder(const char* path, bool recursive, const char* pattern);
  // One entry a walk met: isStream for an alternate data stream, hidden when only the
  // rootkit engine sees it.
  struct WalkedEntry {
    const char* folder = nullptr;
    const WIN32_FIND_DATA* findData = nullptr;
    bool isStream = false;
    bool hidden = false;
  };
  // How the walk goes on: kWalkGoOn, kWalkStop or kWalkSkip.
  int ScanFile(const WalkedEntry& entry);
  bool DoFilePreScanActions(const char* path, const char* name, std::uint32_t traceType);
  std::int32_t DoScanMostCommonFoldersOrFiles();
  std::int32_t ScanKnownFolders();
  bool ScanFolderDef(std::string_view definition);
  bool CheckFolder(const std::string& folder);
  std::int32_t ScanRootkitFiles(const char* folder, bool recursive);
  std::int32_t ScanMBR();

  // Whether the path (of a file or a folder) is on the excluded-path list.
  bool IsExcludedPath(const std::string& path) const;

  // Callbacks handed to the find functions, the line walk, the rootkit engine and the core.
  static int ScannedFileCallback(void* scanner, const char* folder, WIN32_FIND_DATA* findData, int isStream,
                                 int* userData);
  static bool FolderWalkThruCallback(std::string_view line, void* scanner);
  static std::int32_t RootkitFileScanCallback(std::int32_t itemType, void* record, void* scanner);
  static std::int32_t MBRScanCallback(std::int32_t dataType, void* record, void* scanner);
  static void LurcaDispositionArchiveObjectCb(int phase, LurcaObjectDescriptor* descriptor);

  // Option values read when the pass starts.
  bool allLocalDrives = false;
  bool knownFileTypes = false;
  bool scanArchives = false;
  bool commonTactics = false;
  bool recursive = false;
  bool fileNameAndCRC8 = false;
  bool noCRC8 = false;
  bool systemDriveFallback = false;
  bool excludeRemovable = false;
  bool bootRecord = false;

 private:
  void ResetOwn();
  // What a folder's check as a whole found: a threat (recorded), a folder the user called
  // good, or neither.
  enum class FolderVerdict { kNone, kThreat, kKnownGood };
  FolderVerdict CheckFolderItself(const std::string& path, bool hidden);
  void RecordFolderTrace(const std::string& path, DWORD threatId, std::int16_t secondResult, bool hidden);
  void CountAndReport(std::uint32_t traceType, const std::string& item);
  void RecordArchiveMember(LurcaObjectDescriptor* descriptor, const std::string& memberPath,
                           const std::string& scannedFile);
  // An archive member is counted once however many phases of the core name it.
  bool FirstSightOfMember(const std::string& memberPath);

  ScanStageEntry stageEntry_ = nullptr;
  std::unique_ptr<CommonTacticsServices> tacticsServices_;
  std::unique_ptr<ScanCommonTactics> commonTactics_;
  // What the pass has read, while it runs.
  std::unique_ptr<FilesRead> filesRead_;
  // Members already counted during the current file check: hashed, as their paths share
  // the container's long prefix.
  std::unordered_set<std::string> countedMembers_;
};
