// "HwScanConfig.xml" in the program folder: the settings of the custom (0), quick (1)
// and deep (2) scans and of the scheduled scan.
//   Scan-Config
//     ScanSetting scanType priority action virus spyware adware dailer lowriskprograms
//                 smartdisinfection heuristic acrhives systemmemory registry bootsectors
//                 cookies rootkits
//       pathsToScan / path enabled (text: the folder or file)
//       exclusions (CHwExclusions)
//     ScanSchedules / ScanSchedule id name scantype starttime EnableSun ... EnableSat enabled
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/HwExclusions.h"
#include "xml/HwNode.h"
#include "xml/HwXmlApi.h"

// One `path` of `pathsToScan`. A view without a node raises E_POINTER on use.
class HWXML_API CHwScanPath {
 public:
  explicit CHwScanPath(HwNode path);

  std::string ScanPath() const;
  void SetScanPath(std::string_view path);
  int ScanEnabled() const;
  void SetScanEnabled(int enabled);

 private:
  HwNode path_;
};

// The `ScanSetting` of one scan kind.
class HWXML_API CHwScanSettings {
 public:
  // E_POINTER without an element.
  explicit CHwScanSettings(HwNode scanSetting);

  int Priority() const;
  void SetPriority(int priority);
  int Action() const;
  void SetAction(int action);
  int VirusEnabled() const;
  void SetVirusEnabled(int enabled);
  int SpywareEnabled() const;
  void SetSpywareEnabled(int enabled);
  int AdwareEnabled() const;
  void SetAdwareEnabled(int enabled);
  int DailerEnabled() const;
  void SetDailerEnabled(int enabled);
  int LowRiskProgramsEnabled() const;
  void SetLowRiskProgramsEnabled(int enabled);
  int SmartDisinfectionEnabled() const;
  void SetSmartDisinfectionEnabled(int enabled);
  int HeuristicEnabled() const;
  void SetHeuristicEnabled(int enabled);
  int ArchivesEnabled() const;
  void SetArchivesEnabled(int enabled);
  int SystemMemoryEnabled() const;
  void SetSystemMemoryEnabled(int enabled);
  int RegistryEnabled() const;
  void SetRegistryEnabled(int enabled);
  int BootSectorsEnabled() const;
  void SetBootSectorsEnabled(int enabled);
  int CookiesEnabled() const;
  void SetCookiesEnabled(int enabled);
  int RootKitsEnabled() const;
  void SetRootKitsEnabled(int enabled);

  // One view per child node of `pathsToScan`; empty without it.
  std::vector<std::unique_ptr<CHwScanPath>> GetScanPaths() const;
  // Appends <path enabled="true"/> to `pathsToScan`; null, nothing changed, without it.
  std::unique_ptr<CHwScanPath> CreateNewPath();
  // Remove the first path whose text equals the given one without regard to case (as it
  // stands: no trimming, no path rules); later duplicates stay.
  void RemovePath(const CHwScanPath* path);
  void RemovePathByName(std::string_view path);
  std::unique_ptr<CHwScanPath> FindPathByName(std::string_view path) const;
  // The first child element `exclusions`; null without one.
  std::unique_ptr<CHwExclusions> GetScanExclusions() const;

 private:
  int Flag(const char* name) const;
  void SetFlag(const char* name, int enabled);
  pugi::xml_node_struct* MatchingPath(std::string_view text) const;

  HwNode scanSetting_;
};

// The scheduled scan.
class HWXML_API CHwScanSchedule {
 public:
  // E_POINTER without an element.
  explicit CHwScanSchedule(HwNode scanSchedule);

  int ScheduleScanId() const;
  void SetScheduleScanId(int id);
  std::string ScheduleScanName() const;
  void SetScheduleScanName(std::string_view name);
  int ScanType() const;
  void SetScanType(int scanType);
  // Hour and minute, "%d:%d".
  std::string StartTime() const;
  void StartTime(std::string_view time);
  int SunEnabled() const;
  void SetSunEnabled(int enabled);
  int MonEnabled() const;
  void SetMonEnabled(int enabled);
  int TueEnabled() const;
  void SetTueEnabled(int enabled);
  int WedEnabled() const;
  void SetWedEnabled(int enabled);
  int ThuEnabled() const;
  void SetThuEnabled(int enabled);
  int FriEnabled() const;
  void SetFriEnabled(int enabled);
  int SatEnabled() const;
  void SetSatEnabled(int enabled);
  int Enabled() const;
  void SetEnabled(int enabled);

 private:
  int GetAtrributeValue(std::string_view name) const;
  void SetAtrributeValue(std::string_view name, int enabled);

  HwNode scanSchedule_;
};

class HWXML_API CHwScanSettingsFactory {
 public:
  // Loads "HwScanConfig.xml" of the program folder into a new document: 1 loaded, 0 not
  // (no such file, unreadable, malformed, or no program folder); the document is then
  // empty and nothing on disk changes.
  int Initailize();
  // Writes the whole document over that file. E_POINTER without a document or after a
  // failed load (the user's file is never replaced by an empty one); a read-only file is
  // refused (E_ACCESSDENIED) and stays as it was.
  void Save();
  // The whole document as Save writes it, for a save made elsewhere (through a service).
  // E_POINTER without a document or after a failed load.
  std::string Text() const;
  // Does nothing: the document goes with the factory.
  void Close();
  // The first `ScanSetting` whose `scanType` equals the kind ("%d", any letter case);
  // null when none. E_POINTER without a document, or for a `ScanSetting` without
  // `scanType` met before the match.
  std::unique_ptr<CHwScanSettings> GetScanConfig(int scanKind) const;
  std::unique_ptr<CHwScanSchedule> GetScanSchedule() const;

 private:
  std::shared_ptr<hwxml::HwDocument> document_;
};
