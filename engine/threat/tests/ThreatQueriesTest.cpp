// The threat queries of DuviroDigineUtils against the real core.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "engine/common/SystemData.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/adapters/ThreatData.h"
#include "engine/threat/adapters/tests/CoreFixture.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

using namespace lurca::testkit;

struct Observed {
  int objects = 0;
  bool asBuffer = false;
};
Observed gObserved;

// The default callback, watching what the core was handed.
void Observe(int phase, LurcaObjectDescriptor* d) {
  if (phase == LURCA_PHASE_VERDICT) {
    ++gObserved.objects;
    gObserved.asBuffer = d->buffer != nullptr;
  }
  LurcaDispositionObjectCb(phase, d);
}

struct FakeServices : ThreatQueryServices {
  std::vector<std::string> forms;
  std::map<std::string, std::string> fullPaths;
  std::string memory;
  bool memoryReadable = true;
  std::string file;
  DWORD fileError = ERROR_SHARING_VIOLATION;
  int unlocks = 0;

  void GetAbbreviatedPaths(std::string_view, std::vector<std::string>& out) override { out = forms; }
  bool GetFullPath(std::string_view name, std::string& full) override {
    const auto it = fullPaths.find(std::string(name));
    if (it == fullPaths.end()) return false;
    full = it->second;
    return true;
  }
  bool ReadProcessMemory(DWORD, const void*, void* buffer, DWORD size) override {
    if (!memoryReadable || size != memory.size()) {
      platform::SetLastError(ERROR_PARTIAL_COPY);
      return false;
    }
    std::memcpy(buffer, memory.data(), size);
    return true;
  }
  RootkitFileRead REReadFile(QDRECallEntry, DWORD, std::string_view, DWORD, DWORD) override {
    if (file.empty()) return {.lastError = fileError};
    return {.read = true, .bytes = std::vector<unsigned char>(file.begin(), file.end())};
  }
  bool REReadMemory(QDRECallEntry, DWORD, DWORD processId, const void* base, void* buffer, DWORD size) override {
    return ReadProcessMemory(processId, base, buffer, size);
  }
  bool REUnlockFile(QDRECallEntry, DWORD, std::string_view, DWORD&, int&) override {
    ++unlocks;
    return true;
  }
};

int FakeQDRECall(DWORD, int, void*, void*) { return 0; }

std::string Filler(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng() & 0x7F);  // never a pattern's high bytes
  return out;
}

bool AddEntity(std::uint32_t kind, std::uint32_t knownType, std::string_view text) {
  const std::vector<std::uint8_t> bytes = platform::Utf8ToUtf16Le(text, false);
  const QdfwUserKnownEntity record{kind, knownType, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 1};
  return QdfwAddUserKnownEntityImpl(nullptr, &record);
}

class ThreatQueriesTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    gObserved = {};
    utils_.SetThreatQueryServices(&services_);
  }

  FileScanRequest Request(const char* path) {
    FileScanRequest request;
    request.path = path;
    request.dispositionCallback = &Observe;
    request.pErrorCode = &errorCode_;
    return request;
  }

  DuviroDigineUtils utils_;
  FakeServices services_;
  int errorCode_ = 0;
};

TEST_F(ThreatQueriesTest, ListedContentIsDetectedWithItsThreatAndCleanContentIsNot) {
  ASSERT_TRUE(OpenCore());
  WriteHostFile("C:\\Scan\\hashed.bin", kHashedContent);
  std::string big = Filler(10u << 20, 1);
  big.replace(7340033, kPatternBytes.size(), kPatternBytes);
  WriteHostFile("C:\\Scan\\big.bin", big);
  std::string small = Filler(1u << 20, 2);
  small.replace(123457, kPatternBytes.size(), kPatternBytes);
  WriteHostFile("C:\\Scan\\small.bin", small);
  WriteHostFile("C:\\Scan\\clean.bin", Filler(10u << 20, 3));

  const struct {
    const char* path;
    std::uint32_t threatId;
    std::int32_t detectionType;
    bool infector;
    bool asBuffer;
    const char* name;
  } cases[] = {
      {"C:\\Scan\\hashed.bin", kHashedThreat, 1, false, true, "Trojan.Hashed"},
      {"C:\\Scan\\big.bin", kPatternThreat, 3, true, false, "Worm.Pattern"},
      {"C:\\Scan\\small.bin", kPatternThreat, 3, true, true, "Worm.Pattern"},
      {"C:\\Scan\\clean.bin", 0, 0, false, false, nullptr},
  };
  for (const auto& c : cases) {
    FileScanRequest request = Request(c.path);
    DetectionResult result;
    std::int16_t optional = -1;
    EXPECT_EQ(utils_.IsFileThreat(&request, &result, &optional), c.threatId != 0) << c.path;
    EXPECT_EQ(result.threatId, c.threatId) << c.path;
    EXPECT_EQ(result.detectionType, c.detectionType) << c.path;
    EXPECT_EQ(result.isFileInfector, c.infector) << c.path;
    EXPECT_EQ(gObserved.asBuffer, c.asBuffer) << c.path;
    EXPECT_EQ(result.coreResult, 0) << c.path;
    EXPECT_EQ(optional, 0);
    if (c.name != nullptr) {
      ThreatData data;
      ASSERT_TRUE(data.PopulateFromDefs(result.threatId));
      EXPECT_EQ(data.name, c.name);
    }
  }
}

TEST_F(ThreatQueriesTest, EmptyFilesNeverReachTheCoreAndTheReadLimitIsInclusive) {
  ASSERT_TRUE(OpenCore());
  CountEvents();
  WriteHostFile("C:\\Scan\\empty.bin", "");
  FileScanRequest request = Request("C:\\Scan\\empty.bin");
  DetectionResult result;
  EXPECT_FALSE(utils_.IsFileThreat(&request, &result, nullptr));
  EXPECT_EQ(EventCount(LURCA_EV_PROCESS_OBJECT), 0);

  for (std::size_t size : {std::size_t{4096}, std::size_t{4097}}) {
    WriteHostFile("C:\\Scan\\limit.bin", Filler(size, 4));
    FileScanRequest limited = Request("C:\\Scan\\limit.bin");
    limited.maxReadSize = 4096;
    DetectionResult r;
    gObserved = {};
    utils_.IsFileThreat(&limited, &r, nullptr);
    EXPECT_EQ(gObserved.objects, 1) << size;
    EXPECT_EQ(gObserved.asBuffer, size == 4096) << size;
  }

  FileScanRequest missing = Request("C:\\Scan\\missing.bin");
  errorCode_ = 0;
  EXPECT_FALSE(utils_.IsFileThreat(&missing, &result, nullptr));
  EXPECT_EQ(errorCode_, static_cast<int>(ERROR_FILE_NOT_FOUND));
  // A file larger than the kept buffer whose new buffer cannot be had is not read: reported
  // with the allocation's error, never handed on or judged clean.
  WriteHostFile("C:\\Scan\\larger.bin", Filler(std::size_t{3} << 20, 5));
  InjectFault("HeapAlloc", "", ERROR_NOT_ENOUGH_MEMORY);
  FileScanRequest larger = Request("C:\\Scan\\larger.bin");
  errorCode_ = 0;
  gObserved = {};
  EXPECT_FALSE(utils_.IsFileThreat(&larger, &result, nullptr));
  EXPECT_EQ(errorCode_, static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(gObserved.objects, 0);
  FileScanRequest bad = Request(nullptr);
  EXPECT_FALSE(utils_.IsFileThreat(&bad, &result, nullptr));
  EXPECT_TRUE(Logged("DuviroDigineUtils::IsFileThreat: bad parameters"));
}

TEST_F(ThreatQueriesTest, UserVerdictsComeBeforeTheCore) {
  ASSERT_TRUE(OpenCore());
  CountEvents();
  WriteHostFile("C:\\Scan\\hashed.bin", kHashedContent);
  WriteHostFile("C:\\Scan\\clean.bin", "clean");
  ASSERT_TRUE(AddEntity(kMatchFullPath, 4, "C:\\Scan\\hashed.bin"));
  FileScanRequest request = Request("c:\\scan\\HASHED.bin");
  DetectionResult good;
  EXPECT_FALSE(utils_.IsFileThreat(&request, &good, nullptr));
  EXPECT_EQ(good.threatId, 0u);
  EXPECT_EQ(good.detectionType, 13);
  EXPECT_EQ(good.dispositionKind, 4);
  for (int event = 0; event <= 10; ++event) EXPECT_EQ(EventCount(event), 0) << event;

  ASSERT_TRUE(AddEntity(kMatchFullPath, 2, "C:\\Scan\\clean.bin"));
  request.path = "C:\\Scan\\clean.bin";
  DetectionResult bad;
  EXPECT_TRUE(utils_.IsFileThreat(&request, &bad, nullptr));
  EXPECT_EQ(bad.threatId, 44239u);
  EXPECT_EQ(bad.detectionType, 13);
  EXPECT_EQ(bad.dispositionKind, 5);

  // A known-bad folder wins over a known-good file inside it.
  ASSERT_TRUE(AddEntity(kMatchFolder, 5, "C:\\Scan"));
  request.path = "C:\\Scan\\hashed.bin";
  DetectionResult folder;
  EXPECT_TRUE(utils_.IsFileThreat(&request, &folder, nullptr));
  EXPECT_EQ(folder.threatId, 44239u);
  EXPECT_EQ(EventCount(LURCA_EV_PROCESS_OBJECT), 0);
}

TEST_F(ThreatQueriesTest, PathDefinitionsAndTheHeuristicTest) {
  lurca::DefinitionSet set = SampleDefinitions();
  lurca::AddTraceKey(set, LURCA_TRACE_FILE, "%SYSTEM%\\BAD.DLL", kOffsetThreat, 1);
  WriteDefinitionsFolder(HostPath("C:\\Engine"), set);
  ASSERT_TRUE(OpenCore(false));
  WriteHostFile("C:\\Windows\\evil.exe", "harmless bytes");
  WriteHostFile("C:\\Windows\\System32\\bad.dll", "harmless bytes");
  WriteHostFile("C:\\Scan\\odd.bin", "...." + kSuspiciousBytes);

  FileScanRequest byKey = Request("C:\\Windows\\evil.exe");
  byKey.useFileNameAndCRC8 = true;
  DetectionResult result;
  std::int16_t optional = 0;
  EXPECT_TRUE(utils_.IsFileThreat(&byKey, &result, &optional));
  EXPECT_EQ(result.threatId, kHashedThreat);
  EXPECT_EQ(result.detectionType, 11);
  EXPECT_EQ(optional, 1);
  byKey.useFileNameAndCRC8 = false;  // without the option the path is not looked up
  EXPECT_FALSE(utils_.IsFileThreat(&byKey, &result, &optional));

  services_.forms = {"%SYSTEM%\\bad.dll"};
  DWORD threatId = 0;
  EXPECT_TRUE(utils_.QueryFilePathThreatId("C:\\Windows\\System32\\bad.dll", &threatId, nullptr));
  EXPECT_EQ(threatId, kOffsetThreat);
  services_.forms.clear();
  services_.fullPaths["evil.exe"] = "C:\\Windows\\evil.exe";
  EXPECT_TRUE(utils_.QueryFilePathThreatId("evil.exe", &threatId, nullptr));
  EXPECT_EQ(threatId, kHashedThreat);
  EXPECT_FALSE(utils_.QueryFilePathThreatId("other.exe", &threatId, nullptr));

  for (DWORD limit : {DWORD{0x600000}, DWORD{2}}) {  // mapped, then by path
    FileScanRequest heuristic = Request("C:\\Scan\\odd.bin");
    heuristic.maxReadSize = limit;
    heuristic.scanLurcaSuspicious = true;
    DetectionResult suspicious;
    EXPECT_TRUE(utils_.IsFileThreat(&heuristic, &suspicious, nullptr)) << limit;
    EXPECT_EQ(suspicious.threatId, 93377u);
    EXPECT_EQ(suspicious.detectionType, 12);
  }
}

TEST_F(ThreatQueriesTest, BuffersModuleImagesAndRootkitReads) {
  ASSERT_TRUE(OpenCore());
  const std::string image = Filler(2048, 5) + kPatternBytes;
  DetectionResult buffer;
  EXPECT_TRUE(utils_.IsBufferThreat(&buffer, 0, image.data(), static_cast<DWORD>(image.size()), "C:\\x"));
  EXPECT_EQ(buffer.threatId, kPatternThreat);
  DetectionResult nothing;
  EXPECT_FALSE(utils_.IsBufferThreat(&nothing, 0, nullptr, 5, "C:\\x"));

  services_.memory = image;
  const void* base = reinterpret_cast<const void*>(std::uintptr_t{0x400000});
  const DWORD size = static_cast<DWORD>(image.size());
  EXPECT_EQ(utils_.IsProcessModuleThreat(
                {.path = "C:\\p.exe", .processId = 42, .baseAddress = base, .size = size, .isProcessImage = true}),
            kPatternThreat);
  EXPECT_EQ(utils_.IsProcessModuleThreat({.path = "C:\\p.exe", .processId = 42, .size = size, .isProcessImage = true}),
            0u);
  services_.memoryReadable = false;
  EXPECT_EQ(utils_.IsProcessModuleThreat({.path = "C:\\p.exe", .processId = 42, .baseAddress = base, .size = size}),
            0u);
  EXPECT_TRUE(Logged("could not read process memory; filePath=<C:\\p.exe>, pid=<42>"));
  ASSERT_TRUE(AddEntity(kMatchFullPath, 2, "C:\\p.exe"));
  EXPECT_EQ(utils_.IsProcessModuleThreat({.path = "C:\\p.exe", .processId = 42, .baseAddress = base, .size = size}),
            44239u);
  QdfwClearUserKnownEntityListImpl(nullptr);

  // A locked file the rootkit engine cannot read is judged by its image in memory, then unlocked.
  services_.memoryReadable = true;
  RootkitObject locked{&FakeQDRECall, 1, 42, "C:\\locked.exe", base, size, 0x100, 0x100000, true, nullptr};
  DetectionResult rootkit;
  EXPECT_TRUE(utils_.IsRootkitThreat(locked, &rootkit, nullptr));
  EXPECT_EQ(rootkit.threatId, kPatternThreat);
  EXPECT_EQ(services_.unlocks, 1);
  // Outside the size range nothing is read.
  locked.minSize = 0x10000;
  DetectionResult tooSmall;
  EXPECT_FALSE(utils_.IsRootkitThreat(locked, &tooSmall, nullptr));
  const RootkitObject noEngine{nullptr, 0, 42, "C:\\x", base, size, 0, 0, false, nullptr};
  DetectionResult noEngineResult;
  EXPECT_FALSE(utils_.IsRootkitThreat(noEngine, &noEngineResult, nullptr));
  EXPECT_TRUE(Logged("DuviroDigineUtils::IsRootkitThreat: input is null"));
}

// The service object as an engine context makes it, with nothing installed: the %TOKEN%
// forms come from its special-folder model, full paths from the file utilities.
TEST_F(ThreatQueriesTest, TheObjectsOwnServicesFindSystemFolderDefinitionsAndBareNames) {
  utils_.SetThreatQueryServices(nullptr);
  lurca::DefinitionSet set = SampleDefinitions();
  lurca::AddTraceKey(set, LURCA_TRACE_FILE, "%SYSTEM%\\BAD.DLL", kOffsetThreat, 1);
  WriteDefinitionsFolder(HostPath("C:\\Engine"), set);
  ASSERT_TRUE(OpenCore(false));
  MakeProfileFolders();
  SystemData model;
  ASSERT_TRUE(model.Initialize());
  ASSERT_TRUE(utils_.Create(&model));
  WriteHostFile("C:\\Windows\\System32\\bad.dll", "harmless bytes");
  WriteHostFile("C:\\Windows\\bad.dll", "harmless bytes");

  FileScanRequest request = Request("C:\\Windows\\System32\\bad.dll");
  request.useFileNameAndCRC8 = true;
  DetectionResult result;
  std::int16_t optional = 0;
  EXPECT_TRUE(utils_.IsFileThreat(&request, &result, &optional));
  EXPECT_EQ(result.threatId, kOffsetThreat);
  EXPECT_EQ(result.detectionType, 11);
  EXPECT_EQ(optional, 1);
  // The same name in another folder is another file.
  DWORD threatId = 0;
  EXPECT_FALSE(utils_.QueryFilePathThreatId("C:\\Windows\\bad.dll", &threatId, nullptr));

  std::string previous;
  ASSERT_NE(platform::GetCurrentDirectory(previous), 0u);
  ASSERT_TRUE(platform::SetCurrentDirectory("C:\\Windows\\System32"));
  EXPECT_TRUE(utils_.QueryFilePathThreatId("bad.dll", &threatId, nullptr));
  EXPECT_EQ(threatId, kOffsetThreat);
  ASSERT_TRUE(platform::SetCurrentDirectory("C:\\Windows"));
  EXPECT_FALSE(utils_.QueryFilePathThreatId("bad.dll", &threatId, nullptr));
  EXPECT_TRUE(platform::SetCurrentDirectory(previous));
  utils_.Dispose();
}

}  // namespace
