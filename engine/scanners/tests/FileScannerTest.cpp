// The file pass on a fixture machine with the real core and the shipped definitions;
// detections land in a recording collection that also reports them as the real one does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/SystemData.h"
#include "engine/scanners/FileScanner.h"
#include "engine/scanners/ScannerFactory.h"
#include "engine/scanners/tests/ScannerFixture.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/FolderTrace.h"
#include "engine/threat/ProgressCallbacks.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/ScanningUtilsFactory.h"
#include "engine/threat/StatsSummary.h"
#include "include/TraceKinds.h"
#include "engine/threat/adapters/QDREInterface.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/threat/tests/ScanningTestDoubles.h"
#include "platform/errors.h"
#include "platform/posix/faults.h"
#include "tools/hwscan/TestSamples.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

struct CloningRecorder : ReportingRecorder {
  std::vector<std::unique_ptr<Trace>> clones;
  void Keep(Trace& trace) override { clones.push_back(trace.Clone()); }
};

class FileScannerTest : public ScannerFixture<FileScanner, CloningRecorder> {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // The definitions the project ships.
    std::filesystem::copy_file(SHIPPED_DEFINITIONS, HostPath("C:\\Engine\\lurca.def"));
    ASSERT_TRUE(OpenCore(false));
    ASSERT_TRUE(lurca_->IsStarted());
    ASSERT_NO_FATAL_FAILURE(ReadyScanner(QDFW_RECURSIVE_FILE_SCAN));
  }
  void AddEntity(std::uint32_t kind, std::uint32_t knownType, const std::string& text) {
    const std::u16string wide = platform::Utf8ToUtf16(text);
    const QdfwUserKnownEntity entity{kind, knownType, wide.data(), static_cast<std::uint32_t>(wide.size() * 2), 1234};
    ASSERT_TRUE(QdfwAddUserKnownEntityImpl(nullptr, &entity));
  }
  std::uint32_t Scanned(const TraceKindInfo& kind) const {
    return stats_.GetTracesScanned(static_cast<std::size_t>(kind.counterIndex));
  }
  std::uint32_t Found(const TraceKindInfo& kind) const {
    return stats_.GetTracesFound(static_cast<std::size_t>(kind.counterIndex));
  }
  std::set<std::uint32_t> ThreatIds() const {
    std::set<std::uint32_t> ids;
    for (const StoredTrace& t : sink_.stored) ids.insert(t.threatId);
    return ids;
  }
};

TEST_F(FileScannerTest, OneDetectedAndOneCleanFileGiveOneThreatWithThePath) {
  WriteHostFile("C:\\Scan\\eicar.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Scan\\clean.txt", hwsamples::CleanSample());
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan"));

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  ASSERT_EQ(sink_.stored.size(), 1u);
  EXPECT_EQ(sink_.stored[0].threatId, hwsamples::kStandardTestFileThreat);
  EXPECT_EQ(sink_.stored[0].kind, 4u);
  EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[0].key, "C:\\Scan\\eicar.com")) << sink_.stored[0].key;
  EXPECT_EQ(Scanned(trace_kinds::kFile), 2u);
  EXPECT_EQ(Found(trace_kinds::kFile), 1u);
  EXPECT_FALSE(scanner_.IsScanning());
  EXPECT_EQ(scanner_.stage, QDFW_STAGE_FILES);
}

TEST_F(FileScannerTest, ShippedDefinitionsDetectEverySampleAndNothingElse) {
  hwsamples::WriteSampleFolder(HostPath("C:\\Samples"));
  ASSERT_TRUE(options_.AddPathToScan("C:\\Samples"));
  options_.SetOption(QDFW_SCAN_ARCHIVES, true);  // one sample is a zip

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  std::vector<std::string> expected;
  for (const hwsamples::Sample& s : hwsamples::AllSamples()) {
    if (s.threatId != 0) expected.push_back(platform::ToUpperAscii("C:\\Samples\\" + s.fileName));
  }
  std::vector<std::string> keys;
  for (const StoredTrace& t : sink_.stored) keys.push_back(platform::ToUpperAscii(t.key));
  EXPECT_THAT(keys, UnorderedElementsAreArray(expected));
  EXPECT_EQ(ThreatIds(), (std::set<std::uint32_t>{5000001, 5000002, 5000003, 5000004, 5000005}));
  EXPECT_EQ(Scanned(trace_kinds::kFile), hwsamples::AllSamples().size());
}

TEST_F(FileScannerTest, KnownBadFolderIsOneFolderTraceAndItsFilesAreNotOpened) {
  struct Case {
    const char* scanPath;
    std::uint32_t filesScanned;  // ok.txt when the parent is walked
    int coreRequests;
  };
  CountEvents();
  for (const Case& c : {Case{"C:\\Scan", 1u, 1}, Case{"C:\\Scan\\Bad", 0u, 0}}) {
    SCOPED_TRACE(c.scanPath);
    QdfwClearUserKnownEntityListImpl(nullptr);
    sink_.stored.clear();
    stats_.Reset();
    options_.ClearPathsToScan();
    WriteHostFile("C:\\Scan\\Bad\\a.exe", hwsamples::StandardTestFile());
    WriteHostFile("C:\\Scan\\Bad\\Deeper\\b.txt", hwsamples::PatternSample());
    WriteHostFile("C:\\Scan\\ok.txt", hwsamples::CleanSample());
    AddEntity(kMatchFolder, 2, "c:\\scan\\bad");
    ASSERT_TRUE(options_.AddPathToScan(c.scanPath));
    const int requestsBefore = EventCount(LURCA_EV_PROCESS_OBJECT);

    EXPECT_EQ(scanner_.Scan(), kScanSuccess);

    ASSERT_EQ(sink_.stored.size(), 1u);
    EXPECT_EQ(sink_.stored[0].threatId, kUserDesignatedThreatId);
    EXPECT_EQ(sink_.stored[0].kind, 5u);
    EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[0].key, "C:\\Scan\\Bad"));
    EXPECT_EQ(Scanned(trace_kinds::kFile), c.filesScanned);
    EXPECT_EQ(EventCount(LURCA_EV_PROCESS_OBJECT) - requestsBefore, c.coreRequests);
  }
}

TEST_F(FileScannerTest, KnownGoodFolderIsSkippedWithEverythingBelowIt) {
  WriteHostFile("C:\\Scan\\Good\\Sub\\eicar.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Scan\\eicar.com", hwsamples::StandardTestFile());
  AddEntity(kMatchFolder, 4, "C:\\Scan\\Good");
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan"));

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  ASSERT_EQ(sink_.stored.size(), 1u);
  EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[0].key, "C:\\Scan\\eicar.com"));
  EXPECT_EQ(Scanned(trace_kinds::kFile), 1u);
}

// The excluded folder's own files were still examined when the test looked at the folder
// being walked instead of each entry.
TEST_F(FileScannerTest, ExcludedFolderIsNotEnteredNorItsFilesScanned) {
  WriteHostFile("C:\\Scan\\Skip\\direct.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Scan\\Skip\\Sub\\deep.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Scan\\Keep\\kept.com", hwsamples::StandardTestFile());
  ASSERT_TRUE(options_.AddExcludedPath("c:\\scan\\skip\\"));
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan"));
  CountEvents();

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  ASSERT_EQ(sink_.stored.size(), 1u);
  EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[0].key, "C:\\Scan\\Keep\\kept.com"));
  EXPECT_EQ(Scanned(trace_kinds::kFile), 1u);
  EXPECT_EQ(EventCount(LURCA_EV_PROCESS_OBJECT), 1);
  EXPECT_TRUE(Logged("Skipping excluded dir<C:\\Scan\\Skip>"));  // the root as the caller spelled it
}

TEST_F(FileScannerTest, ExcludedPathGivenAsTheScanPathIsNotScanned) {
  WriteHostFile("C:\\Scan\\Skip\\direct.com", hwsamples::StandardTestFile());
  ASSERT_TRUE(options_.AddExcludedPath("C:\\Scan\\Skip"));
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan\\Skip"));

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_THAT(sink_.stored, IsEmpty());
  EXPECT_EQ(Scanned(trace_kinds::kFile), 0u);
}

TEST_F(FileScannerTest, ExcludedExtensionIsHonouredWithoutAskingTheCore) {
  WriteHostFile("C:\\Scan\\eicar.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Scan\\Sub\\other.COM", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Scan\\eicar.txt", hwsamples::StandardTestFile());
  AddEntity(kMatchFileNamePattern, 4, "*.com");
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan"));
  CountEvents();

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  ASSERT_EQ(sink_.stored.size(), 1u);
  EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[0].key, "C:\\Scan\\eicar.txt"));
  EXPECT_EQ(EventCount(LURCA_EV_PROCESS_OBJECT), 1);
}

TEST_F(FileScannerTest, IncludedFileIsTheOnlyPathScanned) {
  WriteHostFile("C:\\Scan\\eicar.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Scan\\other.com", hwsamples::StandardTestFile());
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan\\eicar.com"));

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  ASSERT_EQ(sink_.stored.size(), 1u);
  EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[0].key, "C:\\Scan\\eicar.com"));
  EXPECT_EQ(Scanned(trace_kinds::kFile), 1u);
}

TEST_F(FileScannerTest, RecursionFollowsTheOptionForUserPaths) {
  WriteHostFile("C:\\Scan\\top.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Scan\\Sub\\deep.com", hwsamples::StandardTestFile());
  options_.SetOption(QDFW_RECURSIVE_FILE_SCAN, false);
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan"));

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  ASSERT_EQ(sink_.stored.size(), 1u);
  EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[0].key, "C:\\Scan\\top.com"));
  EXPECT_EQ(Scanned(trace_kinds::kFolder), 2u);  // the folder given, and Sub seen but not entered
}

// Without user paths: all drives (always recursive), else the system drive (recursion per
// option 13), else no folders at all.
TEST_F(FileScannerTest, DrivesOrSystemDriveAreWalkedWhenNoPathIsGiven) {
  struct Case {
    bool allDrives;
    bool systemDrive;
    bool recursive;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {true, false, false, {"C:\\TOP.COM", "C:\\DEEP\\DEEP.COM"}},
      {false, true, false, {"C:\\TOP.COM"}},
      {false, true, true, {"C:\\TOP.COM", "C:\\DEEP\\DEEP.COM"}},
      {false, false, true, {}},
  };
  WriteHostFile("C:\\top.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Deep\\deep.com", hwsamples::StandardTestFile());
  // The core's compiled image holds the sample markers as they are; hosts keep the engine
  // folder out of their scans.
  AddEntity(kMatchFolder, 4, "C:\\Engine");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.allDrives << c.systemDrive << c.recursive);
    sink_.stored.clear();
    options_.SetOption(QDFW_SCAN_ALL_LOCAL_DRIVES, c.allDrives);
    options_.SetOption(QDFW_SCAN_SYSTEM_DRIVE, c.systemDrive);
    options_.SetOption(QDFW_RECURSIVE_FILE_SCAN, c.recursive);
    options_.SetOption(QDFW_SCAN_COMMON_TACTICS, false);
    options_.SetOption(QDFW_SCAN_MBR, false);

    EXPECT_EQ(scanner_.Scan(), kScanSuccess);

    std::vector<std::string> keys;
    for (const StoredTrace& t : sink_.stored) keys.push_back(platform::ToUpperAscii(t.key));
    EXPECT_THAT(keys, UnorderedElementsAreArray(c.expected));
  }
}

int gStageCalls = 0;
std::int32_t gLastStage = 0;
BOOL CountStage(void*, std::int32_t stage) {
  ++gStageCalls;
  gLastStage = stage;
  return TRUE;
}

TEST_F(FileScannerTest, StageIsToldOnceAndABootRecordThatCannotBeReadLeavesThePassGoing) {
  WriteHostFile("C:\\Scan\\a.com", hwsamples::StandardTestFile());
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan"));
  options_.SetOption(QDFW_SCAN_MBR, true);
  options_.SetOption(QDFW_SCAN_COMMON_TACTICS, false);
  SetScanStageEntry(&CountStage);

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);
  SetScanStageEntry(nullptr);

  EXPECT_EQ(gStageCalls, 1);
  EXPECT_EQ(gLastStage, QDFW_STAGE_FILES);
  EXPECT_TRUE(Logged("could not open drive=<\\\\.\\PhysicalDrive0>"));
  EXPECT_EQ(sink_.stored.size(), 1u);
}

TEST_F(FileScannerTest, NullFolderOrPatternFailsWithBadInput) {
  platform::SetLastError(0);
  EXPECT_EQ(scanner_.ScanFolder(nullptr, true, "*.*"), kScanFailed);
  EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(QDFW_ERROR_BAD_INPUT));
  EXPECT_EQ(scanner_.ScanFolder("C:\\", true, nullptr), kScanFailed);
}

BOOL RefuseEverything(void*, std::int32_t, std::int32_t, const char*, const char*, const char*, std::int32_t,
                      std::int32_t, std::int32_t) {
  return FALSE;
}

TEST_F(FileScannerTest, HostAnsweringFalseAbortsThePass) {
  WriteHostFile("C:\\Scan\\a.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Scan\\b.com", hwsamples::StandardTestFile());
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan"));
  SetScanDetailEntry(&RefuseEverything);

  EXPECT_EQ(scanner_.Scan(), kScanAborted);

  // The folder given is the first object reported: refused there, no file is read.
  EXPECT_THAT(sink_.stored, IsEmpty());
  EXPECT_EQ(Scanned(trace_kinds::kFolder), 1u);
  EXPECT_EQ(Scanned(trace_kinds::kFile), 0u);
}

TEST_F(FileScannerTest, UnboundScannerFailsWithBadInput) {
  FileScanner unbound;
  ASSERT_TRUE(unbound.Create());
  platform::SetLastError(0);
  EXPECT_EQ(unbound.Scan(), kScanFailed);
  EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(QDFW_ERROR_BAD_INPUT));
  unbound.Dispose();
}

TEST_F(FileScannerTest, KnownFoldersAreTrimmedExpandedAndScannedWithoutDescending) {
  WriteHostFile("C:\\Engine\\qscnf.vdx", "\n   \t\r\n  C:\\Known\t\r\nC:\\Missing\r\n");
  WriteHostFile("C:\\Known\\top.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Known\\Sub\\deep.com", hwsamples::StandardTestFile());

  EXPECT_EQ(scanner_.ScanKnownFolders(), kScanSuccess);

  ASSERT_EQ(sink_.stored.size(), 1u);
  EXPECT_TRUE(platform::EqualsNoCase(sink_.stored[0].key, "C:\\Known\\top.com"));
  EXPECT_EQ(Scanned(trace_kinds::kFile), 1u);
  // Each definition's folder, and Sub as an entry of the listing.
  EXPECT_EQ(Scanned(trace_kinds::kFolder), 3u);
}

// The shipped list on a machine whose drive C: is the host's root: its temporary,
// autostart and local program folders are looked into, without descending.
TEST_F(FileScannerTest, TheShippedKnownFoldersCoverTheHostsDropPlaces) {
  std::ifstream shipped(SHIPPED_KNOWN_FOLDERS, std::ios::binary);
  WriteHostFile("C:\\Engine\\qscnf.vdx", std::string(std::istreambuf_iterator<char>(shipped), {}));
  // The shared places alone: a user's own come from the scan's caller, never a fixed home.
  const char* const dropped[] = {"C:\\tmp\\a.com", "C:\\var\\tmp\\b.com", "C:\\dev\\shm\\c.com",
                                 "C:\\etc\\xdg\\autostart\\d.desktop", "C:\\usr\\local\\bin\\e"};
  for (const char* path : dropped) WriteHostFile(path, hwsamples::StandardTestFile());
  WriteHostFile("C:\\tmp\\deeper\\f.com", hwsamples::StandardTestFile());

  EXPECT_EQ(scanner_.ScanKnownFolders(), kScanSuccess);

  std::vector<std::string> found;
  for (const StoredTrace& trace : sink_.stored) found.push_back(platform::ToLowerAscii(trace.key));
  std::vector<std::string> expected;
  for (const char* path : dropped) expected.push_back(platform::ToLowerAscii(path));
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

TEST_F(FileScannerTest, MissingKnownFoldersFileFailsThatSubPass) {
  EXPECT_EQ(scanner_.ScanKnownFolders(), kScanFailed);
  EXPECT_TRUE(Logged("Folder walk through failed"));
}

// A core that enters a container: phase 1, then members named at phase 6 and phase 0.
LurcaEventDispatcherFn gRealDispatcher = nullptr;
unsigned char ContainerCore(int event, void* block) {
  if (event != LURCA_EV_PROCESS_OBJECT) return gRealDispatcher(event, block);
  auto* request = static_cast<LurcaObjectRequest*>(block);
  LurcaObjectDescriptor top{};
  top.context = request->callbackContext;
  top.fullPath = request->objectName;
  top.fileName = request->objectName;
  top.archiveType = 7;
  top.disposition = LURCA_RC_NO_THREAT;
  request->dispositionCallback(LURCA_PHASE_VERDICT, &top);
  request->dispositionCallback(LURCA_PHASE_CONTAINER, &top);
  const std::u16string bad = std::u16string(request->objectName) + u"|docs\\evil.txt";
  const std::u16string good = std::u16string(request->objectName) + u"|docs\\fine.txt";
  LurcaObjectDescriptor member{};
  member.context = request->callbackContext;
  member.parent = &top;
  member.fileName = request->objectName;
  member.fullPath = bad.c_str();
  member.signatureLow = 0x11;
  member.signatureHigh = 0x22;
  request->dispositionCallback(6, &member);
  member.threatId = static_cast<std::int32_t>(hwsamples::kHashSampleThreat);
  member.disposition = LURCA_RC_KNOWN_BAD;
  member.listType = LURCA_LIST_MD5;
  request->dispositionCallback(LURCA_PHASE_VERDICT, &member);
  LurcaObjectDescriptor second{};
  second.context = request->callbackContext;
  second.parent = &top;
  second.fullPath = good.c_str();
  second.disposition = LURCA_RC_NO_THREAT;
  request->dispositionCallback(LURCA_PHASE_VERDICT, &second);
  request->dispositionCallback(6, &second);
  request->result = LURCA_RC_SUCCESS;
  return 1;
}

// Members were counted at both phases that name them, so a core sending both counted twice.
TEST_F(FileScannerTest, ArchiveMembersAreCountedOnceAndAKnownBadMemberIsRecorded) {
  WriteHostFile("C:\\Scan\\bundle.zip", "not really a zip");
  options_.SetOption(QDFW_SCAN_ARCHIVES, true);
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan"));
  gRealDispatcher = lurca_->Dispatcher();
  lurca_->SetDispatcher(&ContainerCore);

  EXPECT_EQ(scanner_.Scan(), kScanSuccess);

  EXPECT_EQ(Scanned(trace_kinds::kArchiveFile), 2u);
  EXPECT_EQ(Found(trace_kinds::kArchiveFile), 1u);
  ASSERT_EQ(sink_.clones.size(), 1u);
  const auto* member = dynamic_cast<const ArchiveFileTrace*>(sink_.clones[0].get());
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(sink_.stored[0].threatId, hwsamples::kHashSampleThreat);
  EXPECT_TRUE(platform::EqualsNoCase(member->arcPath, "C:\\Scan\\bundle.zip"));
  EXPECT_EQ(member->arcMember, "docs\\evil.txt");
  EXPECT_EQ(member->arcType, 7);
  EXPECT_EQ(member->crc8.low, 0x11u);
  EXPECT_EQ(member->crc8.high, 0x22u);
  EXPECT_EQ(member->detectionType, 1u);
  EXPECT_EQ(Scanned(trace_kinds::kFile), 1u);
}

// Option 20: folders are walked and the boot record read through the rootkit engine, so
// what only it sees is examined too; a file it cannot read still gets the ordinary check.
TEST_F(FileScannerTest, RootkitEngineWalkSeesHiddenFoldersAndTheBootRecord) {
  std::filesystem::copy_file(QDRE_LIBRARY, HostPath("C:\\Engine\\libQDRE.so"));
  std::ofstream(root_ + "/qdre-overlay", std::ios::binary)
      << "qdre-overlay 1\n"
         "folder path=C:\\Scan\\HiddenBad\n"
         "sector number=0 hex=33C08ED0 rootkit dispatch=0x80100000 leads=0xF7A02000\n";
  WriteHostFile("C:\\Scan\\visible.com", hwsamples::StandardTestFile());
  AddEntity(kMatchFolder, 2, "C:\\Scan\\HiddenBad");
  QDREInterface qdre;
  ASSERT_TRUE(qdre.InitEnv("C:\\Engine"));
  PublishRootkitEngineEntry(qdre.Entry());
  options_.SetOption(QDFW_SCAN_ROOTKITS, true);
  options_.SetOption(QDFW_SCAN_MBR, true);
  options_.SetOption(QDFW_SCAN_COMMON_TACTICS, false);
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan"));

  const std::int32_t result = scanner_.Scan();
  PublishRootkitEngineEntry(nullptr);

  EXPECT_EQ(result, kScanSuccess);
  std::map<std::uint32_t, const Trace*> byKind;
  for (const auto& clone : sink_.clones) byKind[clone->GetTraceType()] = clone.get();
  ASSERT_EQ(sink_.stored.size(), 3u);
  ASSERT_EQ(byKind.count(32), 1u);
  EXPECT_EQ(sink_.stored[0].threatId, kGenericMBRRootkitThreatId);  // the boot record comes first
  ASSERT_EQ(byKind.count(5), 1u);
  EXPECT_TRUE(byKind[5]->hidden);
  EXPECT_TRUE(platform::EqualsNoCase(byKind[5]->key, "C:\\Scan\\HiddenBad"));
  ASSERT_EQ(byKind.count(4), 1u);
  EXPECT_TRUE(platform::EqualsNoCase(byKind[4]->key, "C:\\Scan\\visible.com"));
  EXPECT_EQ(scanner_.reHandle, 0u);  // released at the end of the pass
}

// The rootkit engine's raw read is no stand-in for the file check: a file it passes still
// has its containers opened, and one the user may not read is said not read. A file hidden
// from the system is judged by its raw bytes alone, with no error for the system's check.
TEST_F(FileScannerTest, RootkitEngineWalkStillOpensArchives) {
  std::filesystem::copy_file(QDRE_LIBRARY, HostPath("C:\\Engine\\libQDRE.so"));
  std::ofstream(root_ + "/qdre-overlay", std::ios::binary)
      << "qdre-overlay 1\n"
         "file path=C:\\Scan\\hidden.txt text=\"nothing to find\"\n";
  WriteHostFile("C:\\Scan\\bundle.zip", "not really a zip");
  WriteHostFile("C:\\Scan\\denied.bin", "x");
  InjectFault("CreateFile", "C:\\Scan\\denied.bin", ERROR_ACCESS_DENIED);
  static std::vector<std::pair<std::string, int>>* errors = nullptr;
  std::vector<std::pair<std::string, int>> seen;
  errors = &seen;
  CommonTrace::GetInstance().SetEngineErrorHook([](int, const char* item, int code) {
    errors->emplace_back(item ? item : "", code);
  });
  QDREInterface qdre;
  ASSERT_TRUE(qdre.InitEnv("C:\\Engine"));
  PublishRootkitEngineEntry(qdre.Entry());
  options_.SetOption(QDFW_SCAN_ROOTKITS, true);
  options_.SetOption(QDFW_SCAN_ARCHIVES, true);
  options_.SetOption(QDFW_SCAN_COMMON_TACTICS, false);
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan"));
  gRealDispatcher = lurca_->Dispatcher();
  lurca_->SetDispatcher(&ContainerCore);

  const std::int32_t result = scanner_.Scan();
  PublishRootkitEngineEntry(nullptr);
  CommonTrace::GetInstance().SetEngineErrorHook(nullptr);

  EXPECT_EQ(result, kScanSuccess);
  EXPECT_EQ(Found(trace_kinds::kArchiveFile), 1u);
  ASSERT_EQ(sink_.clones.size(), 1u);
  EXPECT_NE(dynamic_cast<const ArchiveFileTrace*>(sink_.clones[0].get()), nullptr);
  EXPECT_EQ(Scanned(trace_kinds::kFile), 3u);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"C:\\Scan\\denied.bin", int{ERROR_ACCESS_DENIED}}}));
}

TEST_F(FileScannerTest, FactoryMakesTheFilePassAndIdlePassesThatReportToTheHost) {
  for (std::uint32_t type = 0; type < kScannerTypeCount; ++type) {
    std::unique_ptr<Scanner> made(MakeScanner(type));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->threatSink, &HostReportingSink::Instance());
    if (type == kFileScanner) {
      EXPECT_EQ(made->GetName(), "File");
    }
  }
  EXPECT_EQ(MakeScanner(kScannerTypeCount), nullptr);
}

}  // namespace

namespace {

// The bytes this process has read so far, as the kernel counts them.
std::uint64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// The root used to be upper-cased, so "C:\Scan\Dir" was walked as "C:\SCAN\DIR", which
// the host resolved to whichever of the two folders it listed first.
TEST_F(FileScannerTest, OfTwoFoldersDifferingInCaseTheOneNamedIsScanned) {
  WriteHostFile("C:\\Scan\\Dir\\eicar.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Scan\\dir\\clean.txt", hwsamples::CleanSample());
  for (const char* root : {"C:\\Scan\\Dir", "C:\\Scan\\dir"}) {
    SCOPED_TRACE(root);
    sink_.stored.clear();
    stats_.Reset();
    options_.ClearPathsToScan();
    ASSERT_TRUE(options_.AddPathToScan(root));
    EXPECT_EQ(scanner_.Scan(), kScanSuccess);
    EXPECT_EQ(Scanned(trace_kinds::kFile), 1u);
    const bool threatHere = std::string(root) == "C:\\Scan\\Dir";
    ASSERT_EQ(sink_.stored.size(), threatHere ? 1u : 0u);
    if (threatHere) {
      EXPECT_EQ(sink_.stored[0].key, "C:\\Scan\\Dir\\eicar.com");
    }
  }
}

// A clean file used to be opened three times: for its streams, its size and its content.
TEST_F(FileScannerTest, AScannedCleanFileIsOpenedOnce) {
  WriteHostFile("C:\\Scan\\Sub\\clean.txt", hwsamples::CleanSample());
  const std::string host = HostPath("C:\\Scan\\Sub\\clean.txt");
  platform::CountCalls("CreateFile", host);
  platform::CountCalls("OpenFile", host);
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan"));
  EXPECT_EQ(scanner_.Scan(), kScanSuccess);
  EXPECT_EQ(Scanned(trace_kinds::kFile), 1u);
  EXPECT_EQ(platform::CallCount("CreateFile", host) + platform::CallCount("OpenFile", host), 1u);
}

// Every name of a file reached through links used to be read again: a library folder of
// 1.44 GB was read as 2.37 GB. Each name still gets the content's verdict.
TEST_F(FileScannerTest, AFileWithTwoMoreLinksIsReadOnceAndEachNameJudged) {
  // Data throughout: holes are never read, so a sparse file would show nothing.
  constexpr std::uint64_t kSize = std::uint64_t{32} << 20;
  WriteHostFile("C:\\Scan\\big.bin", std::string(kSize, 'x'));
  std::filesystem::create_hard_link(HostPath("C:\\Scan\\big.bin"), HostPath("C:\\Scan\\big2.bin"));
  std::filesystem::create_symlink(HostPath("C:\\Scan\\big.bin"), HostPath("C:\\Scan\\big3.bin"));
  WriteHostFile("C:\\Scan\\eicar.com", hwsamples::StandardTestFile());
  std::filesystem::create_hard_link(HostPath("C:\\Scan\\eicar.com"), HostPath("C:\\Scan\\eicar2.com"));
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan"));

  const std::uint64_t before = BytesRead();
  EXPECT_EQ(scanner_.Scan(), kScanSuccess);
  const std::uint64_t read = BytesRead() - before;

  EXPECT_GE(read, kSize);
  EXPECT_LT(read, kSize + kSize / 2);
  std::vector<std::string> keys;
  for (const StoredTrace& t : sink_.stored) keys.push_back(t.key);
  EXPECT_THAT(keys, UnorderedElementsAreArray({"C:\\Scan\\eicar.com", "C:\\Scan\\eicar2.com"}));
}

// What the walk cannot open or does not follow is passed over with the reason, never
// opened: a pipe would hold the scan for ever, and a folder behind a link is not scanned.
// A file that cannot be read is an error too, not a clean file.
TEST_F(FileScannerTest, SpecialFilesAndLinksPassedOverAreReportedNotOpened) {
  WriteHostFile("C:\\Scan\\eicar.com", hwsamples::StandardTestFile());
  WriteHostFile("C:\\Elsewhere\\eicar.com", hwsamples::StandardTestFile());
  std::filesystem::create_directory_symlink(HostPath("C:\\Elsewhere"), HostPath("C:\\Scan\\folder-link"));
  ASSERT_EQ(::mkfifo(HostPath("C:\\Scan\\pipe").c_str(), 0644), 0);
  std::filesystem::create_symlink(HostPath("C:\\Scan\\gone"), HostPath("C:\\Scan\\dangling"));
  std::filesystem::create_symlink(HostPath("C:\\Scan\\pipe"), HostPath("C:\\Scan\\to-pipe"));
  WriteHostFile("C:\\Scan\\denied.bin", "x");
  InjectFault("CreateFile", "C:\\Scan\\denied.bin", ERROR_ACCESS_DENIED);
  std::vector<std::tuple<int, std::string, int>> events;
  static std::vector<std::tuple<int, std::string, int>>* sink = nullptr;
  sink = &events;
  CommonTrace::GetInstance().SetEngineErrorHook([](int action, const char* item, int code) {
    sink->emplace_back(action, item ? item : "", code);
  });
  ASSERT_TRUE(options_.AddPathToScan("C:\\Scan"));
  EXPECT_EQ(scanner_.Scan(), kScanSuccess);
  CommonTrace::GetInstance().SetEngineErrorHook(nullptr);

  EXPECT_EQ(sink_.stored.size(), 1u);
  EXPECT_THAT(
      events,
      UnorderedElementsAreArray({
          // Nothing behind these to scan: listed as passed over, no failure.
          std::make_tuple(int{QDFW_EVENT_SKIPPED_SPECIAL_FILE}, std::string("C:\\Scan\\pipe"),
                          int{ERROR_CANT_ACCESS_FILE}),
          std::make_tuple(int{QDFW_EVENT_SKIPPED_LINK}, std::string("C:\\Scan\\to-pipe"), int{ERROR_CANT_ACCESS_FILE}),
          std::make_tuple(int{QDFW_EVENT_SKIPPED_LINK}, std::string("C:\\Scan\\dangling"), int{ERROR_FILE_NOT_FOUND}),
          std::make_tuple(int{QDFW_EVENT_SKIPPED_LINK}, std::string("C:\\Scan\\folder-link"),
                          int{ERROR_STOPPED_ON_SYMLINK}),
          std::make_tuple(1, std::string("C:\\Scan\\denied.bin"), int{ERROR_ACCESS_DENIED}),
      }));
  EXPECT_EQ(Scanned(trace_kinds::kFile), 2u);  // the test file, and the one it could not read
}

// A root that names nothing, or a link, scanned nothing and reported success.
TEST_F(FileScannerTest, ARootThatCannotBeScannedIsAnErrorAndAloneFailsTheScan) {
  MakeHostFolder("C:\\Real");
  std::filesystem::create_symlink(HostPath("C:\\Real"), HostPath("C:\\Linked"));
  std::filesystem::create_symlink(HostPath("C:\\Gone"), HostPath("C:\\Dangling"));
  struct Case {
    const char* root;
    int action;
    DWORD code;
  };
  const Case cases[] = {
      {"C:\\Missing", 1, ERROR_FILE_NOT_FOUND},
      {"C:\\Linked", 7, ERROR_STOPPED_ON_SYMLINK},
      {"C:\\Dangling", 1, ERROR_FILE_NOT_FOUND},
  };
  static std::vector<std::tuple<int, std::string, int>> events;
  CommonTrace::GetInstance().SetEngineErrorHook([](int action, const char* item, int code) {
    events.emplace_back(action, item ? item : "", code);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    events.clear();
    options_.ClearPathsToScan();
    ASSERT_TRUE(options_.AddPathToScan(c.root));
    EXPECT_EQ(scanner_.Scan(), kScanFailed);
    EXPECT_EQ(platform::GetLastError(), c.code);
    EXPECT_THAT(events, ElementsAre(std::make_tuple(c.action, std::string(c.root), static_cast<int>(c.code))));
    // Beside a root that can be scanned, it is an error of a scan that succeeds.
    events.clear();
    ASSERT_TRUE(options_.AddPathToScan("C:\\Real"));
    EXPECT_EQ(scanner_.Scan(), kScanSuccess);
    EXPECT_EQ(events.size(), 1u);
  }
  CommonTrace::GetInstance().SetEngineErrorHook(nullptr);
}

}  // namespace
