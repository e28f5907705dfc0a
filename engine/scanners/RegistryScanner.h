// The registry pass of a scan run: each key the definitions list (and, for per-user keys,
// each profile's copy) is checked with its values and direct sub-keys; a key that is a
// threat is recorded with its whole sub-tree. With the rootkit engine, the autostart keys
// are walked through the engine as well, which also sees hidden keys and values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/threat/ProgressCallbacks.h"
#include "engine/threat/Scanner.h"
#include "platform/registry.h"

inline constexpr const char* kRegistryKeysFile = "qscnr.vdx";

// A value of a listed key as the walk read it: no data when only its name and type were read.
struct ListedValue {
  const char* name = nullptr;
  DWORD type = REG_NONE;
  const void* data = nullptr;
  DWORD size = 0;
};

class RegistryScanner : public Scanner {
 public:
  RegistryScanner();
  ~RegistryScanner() override;

  bool Create() override;
  std::int32_t Scan() override;
  std::string GetName() const override { return "Registry"; }
  void ResetState() override;

  std::int32_t ScanRegistryKeys();
  std::int32_t ScanRootkitRegistry();
  // One line of the key list, trimmed and not empty. False ends the walk.
  bool ScanRegKeyDef(std::string_view line);
  // hive/key: the concrete location; defHive/defKey: the form the definitions know.
  bool ScanRegKey(HKEY hive, HKEY defHive, const std::string& key, const std::string& defKey);
  // True when the key is a threat (it was then recorded with its sub-tree).
  bool CheckRegKey(HKEY hive, HKEY defHive, const std::string& key, const std::string& defKey);
  bool CheckRegValue(HKEY hive, HKEY defHive, const std::string& key, const std::string& defKey,
                     const ListedValue& value);
  bool AddAllSubKeys(HKEY hive, const std::string& key, DWORD threatId);
  // Counts one registry item scanned and tells the host when the text changed. False
  // when the scan was aborted.
  bool ReportItemScanned(HKEY hive, const std::string& key);

  // Callbacks of the line walk, the registry walk and the rootkit engine's walks.
  static bool RegKeyScanCallback(std::string_view line, void* scanner);
  static int RecursiveRegValueFoundCb(HKEY hive, const char* keyPath, const char* valueName, DWORD type,
                                      const BYTE* data, DWORD size, int* cbResult, void* cbData);
  static int RecursiveRegSubKeyFoundCb(HKEY hive, const char* keyPath, const char* subKeyName, int* cbResult,
                                       void* cbData);
  static std::int32_t RecursiveRootkitRegValueFoundCb(std::int32_t itemType, void* item, void* scanner);
  static std::int32_t RegistryRootkitScanCallback(std::int32_t itemType, void* item, void* scanner);

  bool scanRegistry = false;
  std::string lastReportedText;
  std::int64_t currentThreatId = -1;
  std::int32_t currentDetectionType = -1;
  std::int16_t currentOptionalScan = 0;

 private:
  void ResetOwn();
  // Stores one trace of the current threat: a whole key when valueType is -1.
  void AddTrace(HKEY hive, const std::string& key, const char* valueName, std::int32_t valueType);

  ScanStageEntry stageEntry_ = nullptr;
  ScanDetailEntry detailEntry_ = nullptr;
};
