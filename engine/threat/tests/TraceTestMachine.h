// A fixture machine with an engine context as far as the traces use one: the service
// object over the machine's special folders, a scanner with recording doubles, and a
// cleaning context whose fixes record their calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/common/RegistryUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/TraceCleaning.h"
#include "engine/threat/tests/ScanningTestDoubles.h"
#include "platform/testkit/MachineFixture.h"

struct FixCall {
  std::string op;
  std::string path;
  bool hidden = false;
  std::uint32_t kind = 0;
};

struct RecordingFileFix : FileFix {
  std::vector<FixCall> calls;
  int status = 0;
  // The cleaning run's one log of calls, shared with the other doubles; null: none.
  std::vector<std::string>* events = nullptr;
  // Runs when RemediateFile is called: lets a test look at the machine at that moment.
  std::function<void()> onRemediate;
  bool listedForNextBoot = false;
  int RemediateFile(const char* path, FileFixSubject& subject) override {
    calls.push_back({"remediate", path, subject.hidden, subject.kind});
    if (events != nullptr) events->push_back(std::string("RemediateFile ") + path);
    if (onRemediate) onRemediate();
    return status;
  }
  bool IsListedForNextBootDeletion(const char*) override { return listedForNextBoot; }
  std::string cleanCopy;  // handed back by RemediateBuffer when not empty
  std::string bufferSeen;
  int MoveFileToQuarantine(const char* path, const FileFixSubject& subject) override {
    calls.push_back({"file", path, subject.hidden, subject.kind});
    return status;
  }
  int MoveFolderToQuarantine(const char* path, const FolderMove& move) override {
    calls.push_back({"folder", path, move.hidden, 5});
    return status;
  }
  int RemediateArchive(const ArchiveFileTrace& trace) override {
    std::string key;
    trace.BuildTraceKey(key);
    calls.push_back({"archive", key, false, 18});
    return status;
  }
  RemediatedBuffer RemediateBuffer(const BYTE* data, DWORD length, const char* name, const FileFixSubject&) override {
    calls.push_back({"buffer", name, false, 16});
    bufferSeen.assign(reinterpret_cast<const char*>(data), length);  // reads every byte: ASan sees a stale pointer
    RemediatedBuffer result{.status = status};
    if (status == 0 && !cleanCopy.empty()) {
      result.cleanCopy = static_cast<BYTE*>(std::malloc(cleanCopy.size()));
      std::memcpy(result.cleanCopy, cleanCopy.data(), cleanCopy.size());
      result.cleanLength = static_cast<DWORD>(cleanCopy.size());
    }
    return result;
  }
};

// Records each registry removal in the shared log and, unless told not to, makes it.
struct RecordingRegistryFix : RegistryFix {
  std::vector<std::string>* events = nullptr;
  std::vector<std::string> calls;
  void Record(std::string call) {
    if (events != nullptr) events->push_back(call);
    calls.push_back(std::move(call));
  }
  BOOL RegDelValue1(HKEY hive, const char* key, const char* valueName, int mode) override {
    Record("RegDelValue1 " + RegistryUtils::LocationText(hive, key) + " [" + valueName + "] " + std::to_string(mode));
    return TRUE;
  }
  BOOL RegDelExistingValue(HKEY hive, const char* key, const char* valueName, const RegValueData& value,
                           int mode) override {
    Record("RegDelExistingValue " + RegistryUtils::LocationText(hive, key) + " [" + valueName + "] " +
           std::to_string(value.type) + " " + std::string(reinterpret_cast<const char*>(value.data), value.size) + " " +
           std::to_string(mode));
    return TRUE;
  }
  BOOL RecurseDeleteKey(HKEY hive, const char* key, int mode) override {
    Record("RecurseDeleteKey " + RegistryUtils::LocationText(hive, key) + " " + std::to_string(mode));
    return TRUE;
  }
  BOOL RegDelExistingKey(HKEY hive, const char* key, const char* subKey, const KeyDeletion& how) override {
    Record("RegDelExistingKey " + RegistryUtils::LocationText(hive, key) + " [" + subKey + "] " +
           std::to_string(how.walkValues) + std::to_string(how.subKeyRequired) + std::to_string(how.mode));
    return TRUE;
  }
};

struct RecordingCleaningUtils : CleaningUtils {
  RecordingCleaningUtils() {
    fix.events = &events;
    registryFix.events = &events;
  }
  RecordingFileFix fix;
  RecordingRegistryFix registryFix;
  // Every repair, progress report and fix, in the order the trace asked for them.
  std::vector<std::string> events;
  bool repairsSucceed = true;
  bool goOn = true;
  std::vector<std::pair<std::uint32_t, std::string>> progress;
  RegistryFix* GetRegistryFix() override { return &registryFix; }
  bool Repair(const std::string& what, const char* item) {
    events.push_back(what + " " + (item ? item : ""));
    return repairsSucceed;
  }
  bool RemoveService(const char* name) override { return Repair("RemoveService", name); }
  bool RemoveIfRunningAsWinlogon(const char* path) override { return Repair("RemoveIfRunningAsWinlogon", path); }
  bool KillAutoRunLocationsRegistryAll(const char* path) override {
    return Repair("KillAutoRunLocationsRegistryAll", path);
  }
  bool RemoveStartupShortcuts(const char* path) override { return Repair("RemoveStartupShortcuts", path); }
  void FixSystemFileReferences(const char* path) override { Repair("FixSystemFileReferences", path); }
  bool FixLSPEntries(const char* path, const char* controlSet) override {
    return Repair(std::string("FixLSPEntries ") + controlSet, path);
  }
  bool FixAllLSAPackages(const char* path) override { return Repair("FixAllLSAPackages", path); }
  bool ReportCleanerProgress(std::uint32_t kind, const char* item) override {
    progress.emplace_back(kind, item ? item : "");
    events.push_back("Progress " + std::to_string(kind) + " " + (item ? item : ""));
    return goOn;
  }
  FileFix* GetFileFix() override { return &fix; }
};

class TraceTestMachine : public MachineFixture {
 protected:
  void SetUp() override { MachineFixture::SetUp(); }
  void TearDown() override {
    utils_.Dispose();
    MachineFixture::TearDown();
  }

  // Builds the engine context over the machine as it stands now.
  void StartContext() {
    MakeProfileFolders();
    ASSERT_TRUE(sd_.Initialize());
    ASSERT_TRUE(utils_.Create(&sd_));
    ASSERT_TRUE(scanning_.Create(&utils_, &options_));
    scanner_.threatSink = &sink_;
    scanner_.scanningUtils = &scanning_;
    scanner_.scannerStats = &stats_;
    cleaningUtils_.utils = &utils_;
    cleaner_.cleaningUtils = &cleaningUtils_;
  }

  SystemData sd_;
  DuviroDigineUtils utils_;
  FakeScanOptions options_;
  ScanningUtils scanning_;
  RecordingSink sink_;
  ScannerStatsSummary stats_;
  TestScanner scanner_;
  RecordingCleaningUtils cleaningUtils_;
  Cleaner cleaner_;
};
