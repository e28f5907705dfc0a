// A fixture machine with an engine context as far as the traces use one: the service
// object over the machine's special folders, a scanner with recording doubles, and a
// cleaning context whose fixes record their calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/DuviroDigineUtils.h"
#include "engine/common/ScanningUtils.h"
#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/common/tests/ScanningTestDoubles.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/TraceCleaning.h"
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
  std::string cleanCopy;  // handed back by RemediateBuffer when not empty
  std::string bufferSeen;
  int MoveFileToQuarantine(std::uint32_t kind, const char* path, bool, int, bool, bool, bool hidden, bool, DWORD,
                           DWORD, const std::string&, DWORD) override {
    calls.push_back({"file", path, hidden, kind});
    return status;
  }
  int MoveFolderToQuarantine(const char* path, bool, bool, bool hidden) override {
    calls.push_back({"folder", path, hidden, 5});
    return status;
  }
  int RemediateArchive(const ArchiveFileTrace& trace) override {
    std::string key;
    trace.BuildTraceKey(key);
    calls.push_back({"archive", key, false, 18});
    return status;
  }
  int RemediateBuffer(const BYTE* data, DWORD length, const char* name, bool, bool&, BYTE** clean, DWORD* cleanLength,
                      DWORD, DWORD, const std::string&, DWORD) override {
    calls.push_back({"buffer", name, false, 16});
    bufferSeen.assign(reinterpret_cast<const char*>(data), length);  // reads every byte: ASan sees a stale pointer
    if (status == 0 && !cleanCopy.empty()) {
      *clean = static_cast<BYTE*>(std::malloc(cleanCopy.size()));
      std::memcpy(*clean, cleanCopy.data(), cleanCopy.size());
      *cleanLength = static_cast<DWORD>(cleanCopy.size());
    }
    return status;
  }
};

struct RecordingCleaningUtils : CleaningUtils {
  RecordingFileFix fix;
  bool goOn = true;
  std::vector<std::pair<std::uint32_t, std::string>> progress;
  bool ReportCleanerProgress(std::uint32_t kind, const char* item) override {
    progress.emplace_back(kind, item ? item : "");
    return goOn;
  }
  FileFix* GetFileFix() override { return &fix; }
};

class TraceTestMachine : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    SysInfoUtils::ResetForTesting();
    SystemData::ResetSystemDriveForTesting();
  }
  void TearDown() override {
    utils_.Dispose();
    SysInfoUtils::ResetForTesting();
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
