// The cleaning utilities of one engine context: while a threat's file is quarantined they
// remove the references the system keeps to it (service keys, the Winlogon USERINIT
// entry, autorun values of every user, startup shortcuts, the executable open command,
// Winsock catalog entries, LSA package lists, hosts and INI lines), every change going
// through the quarantine record's fixes so that a restore undoes it. They also hold the
// rootkit-engine handle of a cleaning run, report the host's cleaner progress and lend
// their XML parser to the quarantine record.
//
// The traces know this object through the interface ::CleaningUtils; the concrete class
// lives in namespace cleaner.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "engine/common/XMLParser/CustomXMLParser.h"
#include "engine/quarantine/CleanerUtilities.h"
#include "engine/threat/TraceCleaning.h"
#include "platform/find.h"
#include "platform/registry.h"
#include "platform/win_types.h"

class CleanerOptions;
class DuviroDigineUtils;

namespace quarantine {
class QuarantineRecord;
}

namespace cleaner {

class CleaningUtils : public CleanerUtilities {
 public:
  CleaningUtils() = default;
  // Clears the members without releasing anything; Dispose releases.
  ~CleaningUtils() override = default;
  CleaningUtils(const CleaningUtils&) = delete;
  CleaningUtils& operator=(const CleaningUtils&) = delete;

  // Binds the context's engine utilities and cleaner options (neither owned); false
  // (16007) when either is missing.
  bool Create(DuviroDigineUtils* engineUtils, CleanerOptions* options);
  // Closes the rootkit-engine handle, deletes the XML parser, clears every member. True.
  bool Dispose();
  // The parser with a new empty document (the previous one discarded), or null.
  CustomXMLParser* GetNewXMLParser();

  // Opens a rootkit-engine handle for a cleaning run; true when the engine is loaded and
  // gave one. The record bound afterwards deletes through it.
  bool OpenREHandle() override;
  void CloseREHandle() override;

  // The record the fixes write into while one threat is quarantined; null between threats.
  void SetQuarantineRecord(quarantine::QuarantineRecord* record);
  void SetCurrentRecord(quarantine::QuarantineRecord* record) override { SetQuarantineRecord(record); }
  quarantine::QuarantineRecord* GetQuarantineRecord() const { return record_; }
  CleanerOptions* GetOptions() const { return options_; }

  // --- What the traces call.
  bool ReportCleanerProgress(std::uint32_t kind, const char* item) override;
  ::FileFix* GetFileFix() override;
  ::RegistryFix* GetRegistryFix() override;
  bool RemoveService(const char* serviceName) override;
  bool RemoveIfRunningAsWinlogon(const char* path) override;
  bool KillAutoRunLocationsRegistryAll(const char* path) override;
  bool RemoveStartupShortcuts(const char* path) override { return KillAutoRunLocationsFiles(path); }
  void FixSystemFileReferences(const char* path) override;
  bool FixLSPEntries(const char* path, const char* controlSet) override;
  bool FixAllLSAPackages(const char* path) override;

  // --- The single repairs.
  bool KillAutoRunLocationsRegistry(const char* path, HKEY hive, const char* key);
  bool KillAutoRunLocationsFiles(const char* path);
  bool CollectShortcutFileTraces(const char* path, const char* folder);
  bool FixExeShellOpenLocations(HKEY hive, const char* key, const char* path);
  void FindLSPEntriesForFile(const char* path, const char* controlSet, std::list<std::string>& entries);
  void ListLSPCatalogEntries(const char* controlSet, std::list<std::string>& entries);
  bool FixLSAPackages(HKEY hive, const char* key, const char* valueName, const char* path);
  // Lines naming text go from the hosts file, SYSTEM.INI or WIN.INI; the file is backed up
  // into the record once, so that a restore puts it back whole. True when nothing was
  // removed or the removal succeeded.
  bool RemoveHostFileLine(const char* text);
  bool RemoveSystemIniLine(const char* text);
  bool RemoveWinIniLine(const char* text);

  // The shortcut walk's callback.
  static int RemoveShortcutFileTraceCb(void* context, const char* folder, WIN32_FIND_DATA* entry, int isStream,
                                       int* handled);

 private:
  bool RemoveLineFromFile(const char* logName, const std::string& file, const char* text);
  // The program path a registry or INI text names, as the path comparisons use it.
  std::string ProgramPath(const std::string& text);
  std::string SpecialFolder(const char* token);

  CleanerOptions* options_ = nullptr;
  std::unique_ptr<CustomXMLParser> parser_;
  quarantine::QuarantineRecord* record_ = nullptr;
  // utils, reEntry and reHandle are the interface's members.
};

}  // namespace cleaner
