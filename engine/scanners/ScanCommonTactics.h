// The places malware starts itself from (Startup folders, Run keys, browser extension
// points, Winlogon, LSA packages), examined for the file pass whatever folders it covers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

class Scanner;

// The collectors of the scanning utilities that the steps hand their work to. Each
// examines what it finds and files detections under the scanner; false only when it
// could not run.
class CommonTacticsServices {
 public:
  virtual ~CommonTacticsServices() = default;
  // Every folder a special-folder token ("%STARTUP%") stands for.
  virtual std::vector<std::string> SpecialFolders(const char* token) = 0;
  virtual bool CollectShortcutFileTraces(const std::string& folder) = 0;
  virtual bool CollectRunEntryTraces(HKEY hive, const char* key) = 0;
  virtual bool CollectCLSIDSubKeyTraces(HKEY hive, const char* key) = 0;
  virtual bool CollectCLSIDValueTraces(HKEY hive, const char* key) = 0;
  virtual bool CollectWinlogonNotifyTraces() = 0;
  virtual bool CollectPackageDllTraces(HKEY hive, const char* key, const char* valueName) = 0;
  // The program file of a command text: arguments dropped, else system-folder forms
  // expanded; empty when none.
  virtual std::string ProgramFile(const std::string& command) = 0;
  // Checks one file and files a detection under the scanner.
  virtual void ExamineFile(const std::string& path) = 0;
};

class ScanCommonTactics {
 public:
  // A null scanner leaves the object unbound (16007, logged); it must not be run.
  bool Create(Scanner* scanner, CommonTacticsServices* services);
  bool Dispose();
  std::int32_t DoScanCommonTactics();

  std::int32_t ScanCommonTacticsStartup();
  std::int32_t ScanCommonTacticsRunKeys();
  std::int32_t ScanCommonTacticsBHOs();
  std::int32_t ScanCommonTacticsIEExtensions();
  std::int32_t ScanCommonTacticsIEToolbars();
  std::int32_t ScanCommonTacticsIEExplorerBars();
  std::int32_t ScanCommonTacticsIEShellBrowser();
  std::int32_t ScanCommonTacticsIEWebBrowser();
  std::int32_t ScanCommonTacticsIEURLSearchHooks();
  std::int32_t ScanCommonTacticsShellExecuteHooks();
  std::int32_t ScanCommonTacticsActiveX();
  std::int32_t ScanCommonTacticsWinlogonShell();
  std::int32_t ScanCommonTacticsWinlogonUserinit();
  std::int32_t ScanCommonTacticsWinlogonNotify();
  std::int32_t ScanCommonTacticsLSAPackages();
  std::int32_t ScanCommonTacticsWinlogon(HKEY hive, const char* key, const char* valueName);

 private:
  Scanner* scanner_ = nullptr;
  CommonTacticsServices* services_ = nullptr;
};
