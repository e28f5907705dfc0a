// The exports from open through options, cleaning, results, quarantine and definitions to
// close: argument checks, the two-call text getters and the A forms beside the W forms.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/DuviroDigineManager.h"
#include "engine/api/EngineFrame.h"
#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "engine/threat/ScannerOptions.h"
#include "engine/threat/adapters/UserKnownEntities.h"
#include "include/Qdte.h"
#include "outside/lurca/defs/Definitions.h"
#include "outside/lurca/tests/LurcaTestKit.h"
#include "platform/errors.h"
#include "engine/api/tests/ExportsMachine.h"
#include "platform/testkit/MachineFixture.h"
#include "platform/text.h"
#include "platform/testkit/WaitUntil.h"

namespace {

std::u16string W(std::string_view text) { return platform::Utf8ToUtf16(text); }
std::string U8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// Non-ASCII in both planes: a two-byte, a three-byte and a four-byte (surrogate pair) character.
const std::string kOddName = "Donn\xC3\xA9"
                             "es \xE2\x82\xAC \xF0\x9F\x98\x80";

// Decodes the numeric character references of an ANSI document back to UTF-8.
std::string DecodeReferences(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "&#") == 0) {
      const std::size_t end = text.find(';', i);
      if (end != std::string_view::npos) {
        platform::AppendUtf8(out, static_cast<char32_t>(std::stoul(std::string(text.substr(i + 2, end - i - 2)))));
        i = end + 1;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

// What the fake back-ends saw, and what they answer.
struct BackEndLog {
  int documentsBuilt = 0;
  int historiesBuilt = 0;
  std::string loadedDocument;
  bool cleaningSeenInside = false;
  std::vector<QuarantineRequest> quarantines;
  std::vector<std::string> unquarantined;
  std::vector<std::string> deleted;
  std::vector<std::pair<std::string, int>> categoryActions;
  std::string document;
  std::vector<std::string> records;  // quarantine ids in walk order
  std::int32_t quarantineResult = QDFW_CLEANING_SUCCESS;
  std::string newId = "{11111111-2222-3333-4444-555555555555}";
  bool failDisinfection = false;
  int quarantineDelayMs = 0;
  std::string cleaned;  // handed back for an infector buffer
};
BackEndLog gLog;
std::atomic<int> gInside{0};
std::atomic<bool> gOverlapped{false};

class FakeResults : public ResultsBackEnd {
 public:
  void AttachScanner(Scanner&) override {}
  void Reset() override { cached_.reset(); }
  void Cleanup() override { cached_.reset(); }
  const std::string* ToXML() override {
    if (!cached_) {
      ++gLog.documentsBuilt;
      cached_ = std::make_unique<std::string>(gLog.document);
    }
    return gLog.document.empty() ? nullptr : cached_.get();
  }
  bool LoadDocument(std::string_view document) override {
    gLog.loadedDocument = std::string(document);
    return document.find("<bad") == std::string_view::npos;
  }

 private:
  std::unique_ptr<std::string> cached_;
};

class FakeCleaner : public CleanerBackEnd {
 public:
  std::int32_t Clean() override {
    gLog.cleaningSeenInside = QdfwIsCleaning() != FALSE;
    return QDFW_CLEANING_SUCCESS;
  }
  bool UnquarantineThreat(std::string_view id, std::string_view folder) override {
    gLog.unquarantined.push_back(std::string(id) + "|" + std::string(folder));
    if (!Known(id)) {
      platform::SetLastError(QDFW_ERROR_NO_QUARANTINE_RECORD);
      return false;
    }
    return true;
  }
  bool DeleteThreat(std::string_view id) override {
    gLog.deleted.emplace_back(id);
    return true;
  }
  bool PurgeQuarantine(std::int32_t) override { return true; }
  bool GetQuarantineHistory(std::string& out) override {
    ++gLog.historiesBuilt;
    out = "<history>";
    for (const std::string& id : gLog.records) out += "<threat quarantineID=\"" + id + "\" item=\"" + kOddName + "\"/>";
    out += "</history>";
    return !gLog.records.empty();
  }
  bool GetQuarantineRecord(std::string_view id, std::string& out, bool& found) override {
    found = Known(id);
    if (found) out = "<record quarantineID=\"" + std::string(id) + "\" path=\"C:\\" + kOddName + "\"/>";
    return found;
  }
  bool GetNextQuarantineID(std::string_view previous, std::string& next) override {
    bool met = previous.empty();
    for (const std::string& id : gLog.records) {
      if (met) {
        next = id;
        return true;
      }
      met = id == previous;
    }
    return false;
  }
  std::int32_t Quarantine(const QuarantineRequest& request, std::string& newId) override {
    if (gInside.fetch_add(1) != 0) gOverlapped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(gLog.quarantineDelayMs));
    gInside.fetch_sub(1);
    gLog.quarantines.push_back(request);
    if (request.isFileInfector && gLog.failDisinfection) return QDFW_CLEANING_FAILED;
    if (request.cleanBuffer != nullptr) request.cleanBuffer->assign(gLog.cleaned.begin(), gLog.cleaned.end());
    if (gLog.quarantineResult != QDFW_CLEANING_FAILED) newId = gLog.newId;
    return gLog.quarantineResult;
  }

 private:
  static bool Known(std::string_view id) {
    for (const std::string& record : gLog.records) {
      if (record == id) return true;
    }
    return false;
  }
};

ResultsBackEnd* MakeResults(DuviroDigineManager&) { return new FakeResults(); }
CleanerBackEnd* MakeCleaner(DuviroDigineManager&, ResultsBackEnd*) { return new FakeCleaner(); }
bool AddCategory(const char* category, std::int32_t action) {
  gLog.categoryActions.emplace_back(category, action);
  return true;
}
bool ClearCategories() {
  gLog.categoryActions.clear();
  return true;
}

class ExportsTest : public ExportsMachine {
 protected:
  void SetUp() override {
    ExportsMachine::SetUp();
    lurca::testkit::WriteDefinitionsFolder(HostPath("C:\\Engine"), lurca::testkit::SampleDefinitions());
    gLog = BackEndLog();
    gOverlapped = false;
    gLog.document = "<scanResults><threat item=\"C:\\" + kOddName + "\\x.exe\"/></scanResults>";
    gLog.records = {"{A0000000-0000-0000-0000-000000000001}", "{B0000000-0000-0000-0000-000000000002}",
                    "{C0000000-0000-0000-0000-000000000003}"};
    EngineContextParts parts = GetEngineContextParts();
    parts.makeResults = &MakeResults;
    parts.makeCleaner = &MakeCleaner;
    parts.addThreatCategoryAction = &AddCategory;
    parts.clearThreatCategoryActions = &ClearCategories;
    SetEngineContextParts(parts);
  }
  void TearDown() override {
    QdfwCloseDuviroDigine();
    SetEngineContextParts(saved_);
    ScannerOptions::ClearIgnoredThreats();
    ExportsMachine::TearDown();
  }
  bool Open(std::string_view quarantine = "C:\\Quarantine") {
    return QdfwOpenDuviroDigineW(W("C:\\Engine").c_str(), W(quarantine).c_str()) != FALSE;
  }
  void WithoutBackEnds() {
    EngineContextParts parts = saved_;
    parts.makeResults = nullptr;
    parts.makeCleaner = nullptr;
    parts.addThreatCategoryAction = nullptr;
    parts.clearThreatCategoryActions = nullptr;
    SetEngineContextParts(parts);
  }

  EngineContextParts saved_ = GetEngineContextParts();
};

// One text getter in its two forms: the size call (or the known length when the getter has
// none) and the copy into a buffer of n units.
struct Getter {
  const char* name;
  std::function<std::uint32_t()> sizeW, sizeA;
  std::function<QDFW_BOOL(QDFW_WCHAR*, std::uint32_t)> copyW;
  std::function<QDFW_BOOL(char*, std::uint32_t)> copyA;
  bool document;  // the A form carries character references
};

TEST_F(ExportsTest, TextGettersCopyExactlyTheSizeAndRefuseOneUnitLess) {
  ASSERT_TRUE(Open("C:\\Q " + kOddName));
  // The texts without size calls: their length comes from a generous first copy.
  auto lengthW = [](auto copy) {
    std::u16string buffer(4096, u'\0');
    EXPECT_TRUE(copy(buffer.data(), 4096));
    return static_cast<std::uint32_t>(std::char_traits<char16_t>::length(buffer.c_str()));
  };
  auto lengthA = [](auto copy) {
    std::string buffer(4096, '\0');
    EXPECT_TRUE(copy(buffer.data(), 4096));
    return static_cast<std::uint32_t>(std::strlen(buffer.c_str()));
  };
  const std::string id = gLog.records[1];
  WriteHostFile("C:\\sample.bin", "some bytes to sign");
  const std::vector<Getter> getters = {
      {"scanner results", QdfwGetScannerResultsSizeW, QdfwGetScannerResultsSizeA, QdfwGetScannerResultsW,
       QdfwGetScannerResultsA, true},
      {"cleaner results", QdfwGetCleanerResultsSizeW, QdfwGetCleanerResultsSizeA, QdfwGetCleanerResultsW,
       QdfwGetCleanerResultsA, true},
      {"quarantine history", QdfwGetQuarantineHistorySizeW, QdfwGetQuarantineHistorySizeA, QdfwGetQuarantineHistoryW,
       QdfwGetQuarantineHistoryA, true},
      {"quarantine record", [&] { return QdfwGetQuarantineRecordSizeW(W(id).c_str()); },
       [&] { return QdfwGetQuarantineRecordSizeA(id.c_str()); },
       [&](QDFW_WCHAR* b, std::uint32_t n) { return QdfwGetQuarantineRecordW(W(id).c_str(), b, n); },
       [&](char* b, std::uint32_t n) { return QdfwGetQuarantineRecordA(id.c_str(), b, n); }, true},
      {"quarantine folder", [&] { return lengthW(QdfwGetQuarantineFolderW); },
       [&] { return lengthA(QdfwGetQuarantineFolderA); }, QdfwGetQuarantineFolderW, QdfwGetQuarantineFolderA, false},
      {"definitions version", [&] { return lengthW(QdfwGetDefVersionW); }, [&] { return lengthA(QdfwGetDefVersionA); },
       QdfwGetDefVersionW, QdfwGetDefVersionA, false},
      {"definitions date", [&] { return lengthW(QdfwGetDefReleaseDateW); },
       [&] { return lengthA(QdfwGetDefReleaseDateA); }, QdfwGetDefReleaseDateW, QdfwGetDefReleaseDateA, false},
      {"file signature", [] { return 16u; }, [] { return 16u; },
       [](QDFW_WCHAR* b, std::uint32_t n) { return QdfwGetFileSignatureW(u"C:\\sample.bin", b, n); },
       [](char* b, std::uint32_t n) { return QdfwGetFileSignatureA("C:\\sample.bin", b, n); }, false},
  };
  for (const Getter& g : getters) {
    SCOPED_TRACE(g.name);
    const std::uint32_t sizeW = g.sizeW();
    ASSERT_GT(sizeW, 0u);
    std::u16string wide(sizeW + 8, u'#');
    platform::SetLastError(0);
    EXPECT_EQ(g.copyW(wide.data(), sizeW), FALSE);
    EXPECT_EQ(platform::GetLastError(), 17006u);
    EXPECT_EQ(g.sizeW(), sizeW);  // the size call builds again where it must
    EXPECT_EQ(g.copyW(wide.data(), sizeW + 1), TRUE);
    EXPECT_EQ(std::char_traits<char16_t>::length(wide.c_str()), sizeW);

    const std::uint32_t sizeA = g.sizeA();
    ASSERT_GT(sizeA, 0u);
    std::string ansi(sizeA + 8, '#');
    platform::SetLastError(0);
    EXPECT_EQ(g.copyA(ansi.data(), sizeA), FALSE);
    EXPECT_EQ(platform::GetLastError(), 17006u);
    EXPECT_EQ(g.sizeA(), sizeA);
    EXPECT_EQ(g.copyA(ansi.data(), sizeA + 1), TRUE);
    EXPECT_EQ(std::strlen(ansi.c_str()), sizeA);
    // The A form says what the W form says.
    const std::string fromA = g.document ? DecodeReferences(ansi.c_str()) : std::string(ansi.c_str());
    EXPECT_EQ(fromA, U8(wide.c_str()));
    if (g.document) {
      for (const char c : std::string(ansi.c_str())) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
    }
  }
  // The non-ASCII texts made the wide and byte counts differ, so each form counted its own.
  EXPECT_NE(QdfwGetScannerResultsSizeW(), QdfwGetScannerResultsSizeA());
}

TEST_F(ExportsTest, ScannerAndCleanerResultsAreOneDocumentBuiltOncePerScanOrClean) {
  ASSERT_TRUE(Open());
  const std::uint32_t size = QdfwGetScannerResultsSizeW();
  EXPECT_EQ(QdfwGetCleanerResultsSizeW(), size);
  EXPECT_EQ(gLog.documentsBuilt, 1);
  // A clean drops the document; the next results call builds it with the clean's outcome.
  gLog.document = "<scanResults cleaned=\"1\"/>";
  EXPECT_EQ(QdfwRunCleanerW(u"<scanResults><threat actionRequested=\"3\"/></scanResults>"), QDFW_CLEANING_SUCCESS);
  EXPECT_TRUE(gLog.cleaningSeenInside);
  EXPECT_EQ(QdfwIsCleaning(), FALSE);
  EXPECT_EQ(gLog.loadedDocument, "<scanResults><threat actionRequested=\"3\"/></scanResults>");
  EXPECT_EQ(QdfwGetCleanerResultsSizeW(), gLog.document.size());
  EXPECT_EQ(gLog.documentsBuilt, 2);
  // A document that does not parse is refused and nothing is cleaned.
  gLog.cleaningSeenInside = false;
  EXPECT_EQ(QdfwRunCleanerA("<bad"), QDFW_CLEANING_FAILED);
  EXPECT_FALSE(gLog.cleaningSeenInside);
  // No document cleans what the context holds.
  gLog.loadedDocument.clear();
  EXPECT_EQ(QdfwRunCleanerW(nullptr), QDFW_CLEANING_SUCCESS);
  EXPECT_EQ(gLog.loadedDocument, "");
}

// What a call answers and leaves in the last error; kUnchanged: the call sets none.
constexpr DWORD kUnchanged = 4242;
struct Check {
  const char* name;
  std::function<std::int64_t()> call;
  std::int64_t result;
  DWORD error;
};

void RunChecks(const std::vector<Check>& checks) {
  for (const Check& c : checks) {
    SCOPED_TRACE(c.name);
    platform::SetLastError(kUnchanged);
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(platform::GetLastError(), c.error);
  }
}

TEST_F(ExportsTest, ArgumentChecksAnswerTheirErrors) {
  ASSERT_TRUE(Open());
  WriteHostFile("C:\\evil.exe", "x");
  QDFW_WCHAR id[64] = {};
  char idA[64] = {};
  QdfwThreatData record;
  QDFW_WCHAR small[16] = {};
  RunChecks({
      {"results into no buffer", [] { return QdfwGetScannerResultsW(nullptr, 0); }, FALSE, 17006},
      {"results into a null buffer said large", [] { return QdfwGetScannerResultsW(nullptr, 100000); }, FALSE, 16007},
      {"record of a null id", [] { return QdfwGetQuarantineRecordSizeW(nullptr); }, 0, 16007},
      {"record of an empty id", [] { return QdfwGetQuarantineRecordSizeA(""); }, 0, 16007},
      {"record of an unknown id", [] { return QdfwGetQuarantineRecordSizeW(u"{none}"); }, 0, kUnchanged},
      {"id walk with a null buffer", [] { return QdfwQueryQuarantineIDW(nullptr, 64); }, FALSE, kUnchanged},
      {"quarantine of threat 0", [&] { return QdfwQuarantineFileW(0, u"C:\\evil.exe", id, 64); }, 0, 16007},
      {"quarantine of a null path", [&] { return QdfwQuarantineFileW(1002, nullptr, id, 64); }, 0, 16007},
      {"quarantine of a missing file", [&] { return QdfwQuarantineFile2W(0, 1002, u"C:\\gone.exe", id, 64); }, 0,
       16007},
      {"quarantine without id buffer", [] { return QdfwQuarantineFileW(1002, u"C:\\evil.exe", nullptr, 64); }, 0,
       16007},
      {"quarantine id buffer one short", [&] { return QdfwQuarantineFileA(1002, "C:\\evil.exe", idA, 38); }, 0, 17006},
      {"buffer quarantine without data",
       [&] { return QdfwQuarantineBufferW(0, 1002, u"mail.eml", nullptr, 0, id, 64); }, 0, 16007},
      {"buffer quarantine without name", [&] { return QdfwQuarantineBufferA(0, 1002, "", "ab", 2, idA, 64); }, 0,
       16007},
      {"unquarantine a null id", [] { return QdfwUnquarantineThreatW(nullptr, nullptr); }, FALSE, 16007},
      {"unquarantine an unknown id", [] { return QdfwUnquarantineThreatA("{none}", nullptr); }, FALSE, 17007},
      {"delete an empty id", [] { return QdfwDeleteThreatW(u""); }, FALSE, 16007},
      {"purge a negative age", [] { return QdfwPurgeQuarantine(-1); }, FALSE, 16007},
      {"category action of an empty category", [] { return QdfwAddThreatCategoryActionW(u"", 2); }, FALSE, 16007},
      {"threat data of threat 0", [&] { return QdfwQueryThreatDataW(0, &record); }, FALSE, 16007},
      {"threat data into no record", [] { return QdfwQueryThreatDataW(1001, nullptr); }, FALSE, 16007},
      {"threat data, ANSI form", [&] { return QdfwQueryThreatDataA(1001, &record); }, FALSE, kUnchanged},
      {"next threat id into nothing", [] { return QdfwFindNextThreatId(0, nullptr); }, FALSE, 16007},
      {"signature into 16 units", [&] { return QdfwGetFileSignatureW(u"C:\\evil.exe", small, 16); }, FALSE, 17006},
      {"signature of no path", [&] { return QdfwGetFileSignatureA(nullptr, idA, 64); }, FALSE, 16007},
      {"update from no file", [] { return QdfwApplyDefinitionUpdateW(nullptr); }, FALSE, 16007},
      {"encrypt no file", [] { return QdfwEncryptFileA(nullptr, "C:\\out.bin"); }, FALSE, 16007},
      {"option into nothing", [] { return QdfwGetScanOption(QDFW_SCAN_ARCHIVES, nullptr); }, FALSE, kUnchanged},
      {"low risk into nothing", [] { return QdfwGetLowRiskThreatDetection(nullptr); }, FALSE, kUnchanged},
      {"AV flag into nothing", [] { return QdfwIsAVEnabled(nullptr); }, FALSE, kUnchanged},
      {"boot status into nothing", [] { return QdfwGetBootTimeRegistrationStatus(nullptr); }, FALSE, kUnchanged},
      {"user-known entity null", [] { return QdfwAddUserKnownEntity(nullptr); }, FALSE, 16007},
  });
  // The short id buffer was refused before anything was moved.
  EXPECT_TRUE(gLog.quarantines.empty());
  QdfwFreeBuffer(nullptr);
}

TEST_F(ExportsTest, WithoutBackEndsTheContextAnswersNotInitialised) {
  WithoutBackEnds();
  ASSERT_TRUE(Open());
  QDFW_WCHAR id[64] = {};
  WriteHostFile("C:\\evil.exe", "x");
  RunChecks({
      {"results size", [] { return QdfwGetScannerResultsSizeW(); }, 0, 16001},
      {"results copy", [&] { return QdfwGetCleanerResultsW(id, 64); }, FALSE, 16001},
      {"clean", [] { return QdfwRunCleanerW(nullptr); }, 0, 16001},
      {"history", [] { return QdfwGetQuarantineHistorySizeA(); }, 0, 16001},
      {"record", [] { return QdfwGetQuarantineRecordSizeW(u"{A}"); }, 0, 16001},
      {"unquarantine", [] { return QdfwUnquarantineThreatW(u"{A}", nullptr); }, FALSE, 16001},
      {"quarantine", [&] { return QdfwQuarantineFileW(1002, u"C:\\evil.exe", id, 64); }, 0, 16001},
      {"category action", [] { return QdfwAddThreatCategoryActionA("Adware", 2); }, FALSE, 16001},
      {"clear category actions", [] { return QdfwClearThreatCategoryActions(); }, FALSE, 16001},
  });
}

TEST_F(ExportsTest, ExportsBeforeOpenAnswerFalseWithoutLastError) {
  QDFW_WCHAR buffer[64] = {};
  RunChecks({
      {"results size", [] { return QdfwGetScannerResultsSizeA(); }, 0, kUnchanged},
      {"quarantine folder", [&] { return QdfwGetQuarantineFolderW(buffer, 64); }, FALSE, kUnchanged},
      {"id walk", [&] { return QdfwQueryQuarantineIDW(buffer, 64); }, FALSE, kUnchanged},
      {"clean", [] { return QdfwRunCleanerA(nullptr); }, 0, kUnchanged},
      {"definitions version", [&] { return QdfwGetDefVersionW(buffer, 64); }, FALSE, kUnchanged},
      {"AV switch", [] { return QdfwEnableAV(FALSE); }, FALSE, kUnchanged},
  });
  EXPECT_EQ(engine_frame::GetEngineContext(false), nullptr);
}

TEST_F(ExportsTest, QuarantineIdWalkInBothFormsGivesEveryIdThenEnds) {
  ASSERT_TRUE(Open());
  std::vector<std::string> wide, ansi;
  QDFW_WCHAR w[QDFW_QUARANTINE_ID_CHARS] = {};
  while (QdfwQueryQuarantineIDW(w, QDFW_QUARANTINE_ID_CHARS)) wide.push_back(U8(w));
  EXPECT_EQ(w[0], 0);
  char a[QDFW_QUARANTINE_ID_CHARS] = {};
  for (int guard = 0; guard < 10 && QdfwQueryQuarantineIDA(a, sizeof a); ++guard) ansi.emplace_back(a);
  EXPECT_EQ(a[0], '\0');
  EXPECT_EQ(wide, gLog.records);
  EXPECT_EQ(ansi, gLog.records);
  // A buffer too small for the next id ends the walk with an empty text and no code.
  char tiny[38] = "x";
  platform::SetLastError(kUnchanged);
  EXPECT_EQ(QdfwQueryQuarantineIDA(tiny, sizeof tiny), FALSE);
  EXPECT_EQ(tiny[0], '\0');
  EXPECT_EQ(platform::GetLastError(), kUnchanged);
}

TEST_F(ExportsTest, AFormsHandTheBackEndsWhatTheWFormsDo) {
  ASSERT_TRUE(Open());
  const std::string path = "C:\\" + kOddName + ".exe";
  WriteHostFile(path, "x");
  QDFW_WCHAR idW[64] = {};
  char idA[64] = {};
  EXPECT_EQ(QdfwQuarantineFileW(1002, W(path).c_str(), idW, 64), QDFW_CLEANING_SUCCESS);
  EXPECT_EQ(QdfwQuarantineFileA(1002, path.c_str(), idA, 64), QDFW_CLEANING_SUCCESS);
  EXPECT_EQ(QdfwQuarantineFile2W(2, 1002, W(path).c_str(), idW, 64), QDFW_CLEANING_SUCCESS);
  EXPECT_EQ(QdfwQuarantineFile2A(2, 1002, path.c_str(), idA, 64), QDFW_CLEANING_SUCCESS);
  EXPECT_EQ(QdfwQuarantineBufferW(1, 1002, W(kOddName).c_str(), "abc", 3, idW, 64), QDFW_CLEANING_SUCCESS);
  EXPECT_EQ(QdfwQuarantineBufferA(1, 1002, kOddName.c_str(), "abc", 3, idA, 64), QDFW_CLEANING_SUCCESS);
  ASSERT_EQ(gLog.quarantines.size(), 6u);
  for (std::size_t i = 0; i < 6; i += 2) {
    const QuarantineRequest& w = gLog.quarantines[i];
    const QuarantineRequest& a = gLog.quarantines[i + 1];
    EXPECT_EQ(w.path, a.path);
    EXPECT_EQ(w.source, a.source);
    EXPECT_EQ(w.threatId, a.threatId);
    EXPECT_EQ(w.isBuffer, a.isBuffer);
  }
  EXPECT_EQ(gLog.quarantines[0].path, path);
  EXPECT_EQ(gLog.quarantines[4].length, 3u);
  EXPECT_EQ(U8(idW), gLog.newId);
  EXPECT_EQ(std::string(idA), gLog.newId);

  const std::string folder = "C:\\Restore " + kOddName;
  EXPECT_TRUE(QdfwUnquarantineThreatW(W(gLog.records[0]).c_str(), W(folder).c_str()));
  EXPECT_TRUE(QdfwUnquarantineThreatA(gLog.records[0].c_str(), folder.c_str()));
  ASSERT_EQ(gLog.unquarantined.size(), 2u);
  EXPECT_EQ(gLog.unquarantined[0], gLog.unquarantined[1]);

  EXPECT_TRUE(QdfwDeleteThreatW(W(kOddName).c_str()));
  EXPECT_TRUE(QdfwDeleteThreatA(kOddName.c_str()));
  EXPECT_EQ(gLog.deleted, (std::vector<std::string>{kOddName, kOddName}));

  DuviroDigineManager* context = engine_frame::GetEngineContext(false);
  ASSERT_TRUE(QdfwSetScanDescriptionW(W(kOddName).c_str()));
  const std::string wideDescription = context->GetScannerOptions()->GetScanDescription();
  ASSERT_TRUE(QdfwSetScanDescriptionA(kOddName.c_str()));
  EXPECT_EQ(context->GetScannerOptions()->GetScanDescription(), wideDescription);
  EXPECT_EQ(wideDescription, kOddName);

  EXPECT_TRUE(QdfwAddThreatCategoryActionA("Adware", 2));
  EXPECT_TRUE(QdfwAddThreatCategoryActionW(u"Adware", 2));
  ASSERT_EQ(gLog.categoryActions.size(), 2u);
  EXPECT_EQ(gLog.categoryActions[0], gLog.categoryActions[1]);
  EXPECT_TRUE(QdfwClearThreatCategoryActions());
  EXPECT_TRUE(gLog.categoryActions.empty());

  EXPECT_TRUE(QdfwAddPathToScanW(W(path).c_str()));
  EXPECT_TRUE(QdfwAddPathToScanA(path.c_str()));
  const auto& paths = engine_frame::GetEngineContext(false)->GetScannerOptions()->IncludedPaths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], paths[1]);

  // The same file encrypted through either form gives the same bytes.
  EXPECT_TRUE(QdfwEncryptFileW(W(path).c_str(), W(path + ".w").c_str()));
  EXPECT_TRUE(QdfwEncryptFileA(path.c_str(), (path + ".a").c_str()));
  EXPECT_FALSE(ReadHostFile(path + ".w").empty());
  EXPECT_EQ(ReadHostFile(path + ".w"), ReadHostFile(path + ".a"));
}

TEST_F(ExportsTest, QuarantineCopiesTheIdOnlyWhenItSucceeded) {
  ASSERT_TRUE(Open());
  WriteHostFile("C:\\evil.exe", "x");
  gLog.quarantineResult = QDFW_CLEANING_FAILED;
  char id[64] = "untouched";
  EXPECT_EQ(QdfwQuarantineFileA(1002, "C:\\evil.exe", id, 64), QDFW_CLEANING_FAILED);
  EXPECT_STREQ(id, "untouched");
  gLog.quarantineResult = QDFW_CLEANING_REBOOT_NEEDED;
  EXPECT_EQ(QdfwQuarantineFileA(1002, "C:\\evil.exe", id, 64), QDFW_CLEANING_REBOOT_NEEDED);
  EXPECT_EQ(std::string(id), gLog.newId);
  // An id longer than the host's buffer (a back-end's fault) is not cut short.
  gLog.quarantineResult = QDFW_CLEANING_SUCCESS;
  gLog.newId = std::string(70, 'q');
  platform::SetLastError(0);
  EXPECT_EQ(QdfwQuarantineFileA(1002, "C:\\evil.exe", id, 64), QDFW_CLEANING_FAILED);
  EXPECT_EQ(platform::GetLastError(), 17006u);
}

TEST_F(ExportsTest, HistoryIsBuiltBySizeCallsAndDroppedAfterACopy) {
  ASSERT_TRUE(Open());
  const std::uint32_t size = QdfwGetQuarantineHistorySizeW();
  ASSERT_GT(size, 0u);
  std::u16string buffer(size + 1, u'\0');
  EXPECT_TRUE(QdfwGetQuarantineHistoryW(buffer.data(), size + 1));
  EXPECT_EQ(gLog.historiesBuilt, 1);  // the copy used what the size call built
  // A copy without its size call builds the document itself.
  EXPECT_TRUE(QdfwGetQuarantineHistoryW(buffer.data(), size + 1));
  EXPECT_EQ(gLog.historiesBuilt, 2);
  gLog.records.clear();
  EXPECT_EQ(QdfwGetQuarantineHistorySizeW(), 0u);
}

TEST_F(ExportsTest, DefinitionsThroughTheCore) {
  ASSERT_TRUE(Open());
  std::vector<int32_t> ids;
  int32_t id = 0;
  for (int guard = 0; guard < 100 && QdfwFindNextThreatId(id, &id); ++guard) ids.push_back(id);
  ASSERT_FALSE(ids.empty());
  EXPECT_NE(std::find(ids.begin(), ids.end(), 1001), ids.end());

  QdfwThreatData record;
  std::memset(&record, 0x5A, sizeof record);
  ASSERT_TRUE(QdfwQueryThreatDataW(1001, &record));
  EXPECT_EQ(record.threatId, 1001);
  EXPECT_NE(record.name[0], 0);
  EXPECT_EQ(record.customData[124], 0);  // zeroed before the core filled it

  // The signature: 8 bytes, low word first, as 16 upper-case hex digits; A as W.
  WriteHostFile("C:\\sample.bin", "abc");
  QDFW_WCHAR w[17] = {};
  char a[17] = {};
  ASSERT_TRUE(QdfwGetFileSignatureW(u"C:\\sample.bin", w, 17));
  ASSERT_TRUE(QdfwGetFileSignatureA("C:\\sample.bin", a, 17));
  EXPECT_EQ(U8(w), std::string(a));
  EXPECT_EQ(std::string(a).size(), 16u);
  EXPECT_EQ(std::string(a).substr(8), "03000000");  // the high word is the size, 3
  EXPECT_EQ(std::string(a).find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST_F(ExportsTest, AnUpdateBringsACoreThatDidNotStartIntoService) {
  std::filesystem::create_directories(HostPath("C:\\Bare"));
  std::filesystem::copy_file(LURCA_LIBRARY, HostPath("C:\\Bare\\libLurca.so"));
  lurca::testkit::WritePublicKey(HostPath("C:\\Bare"));
  ASSERT_TRUE(QdfwOpenDuviroDigineA("C:\\Bare", "C:\\Quarantine"));  // loaded, not started
  EXPECT_EQ(QdfwRunScanner(), 0);
  EXPECT_EQ(QdfwRunCleanerW(nullptr), 0);
  EXPECT_EQ(QdfwRunCleanerA(nullptr), 0);
  EXPECT_FALSE(gLog.cleaningSeenInside);

  const std::string update = "C:\\Updates " + kOddName + "\\full.upd";
  lurca::testkit::WriteSignedFile(HostPath(update), lurca::WriteFullUpdate(lurca::testkit::SampleDefinitions(300)));
  EXPECT_FALSE(QdfwApplyDefinitionUpdateW(u"C:\\Updates\\missing.upd"));
  ASSERT_TRUE(QdfwApplyDefinitionUpdateA(update.c_str()));
  char version[8] = {};
  ASSERT_TRUE(QdfwGetDefVersionA(version, sizeof version));
  EXPECT_STREQ(version, "300");
  EXPECT_EQ(QdfwRunCleanerA(nullptr), QDFW_CLEANING_SUCCESS);
  EXPECT_TRUE(gLog.cleaningSeenInside);
}

TEST_F(ExportsTest, AvSwitchAndScanFlagsBelongToTheirOwners) {
  ASSERT_TRUE(Open());
  QDFW_BOOL enabled = FALSE;
  ASSERT_TRUE(QdfwIsAVEnabled(&enabled));
  EXPECT_EQ(enabled, TRUE);
  ASSERT_TRUE(QdfwEnableAV(FALSE));
  ASSERT_TRUE(QdfwIsAVEnabled(&enabled));
  EXPECT_EQ(enabled, FALSE);
  ASSERT_TRUE(QdfwResetScanOptions());  // a reset turns it on again
  ASSERT_TRUE(QdfwIsAVEnabled(&enabled));
  EXPECT_EQ(enabled, TRUE);
  EXPECT_EQ(QdfwIsScanning(), FALSE);
  EXPECT_EQ(QdfwIsCleaning(), FALSE);
  // After a close the thread keeps its context, but the switch has no core to set.
  QdfwCloseDuviroDigine();
  EXPECT_EQ(QdfwEnableAV(TRUE), FALSE);
}

TEST_F(ExportsTest, BootTimeRegistrationRoundTrip) {
  MakeHostFolder("C:\\WINDOWS\\SYSTEM32");
  WriteHostFile("C:\\WINDOWS\\SYSTEM32\\QDBD.exe", "MZ");
  ASSERT_TRUE(Open());
  QDFW_BOOL registered = TRUE;
  ASSERT_TRUE(QdfwGetBootTimeRegistrationStatus(&registered));
  EXPECT_EQ(registered, FALSE);
  ASSERT_TRUE(QdfwRegisterBootTimeScanner());
  ASSERT_TRUE(QdfwGetBootTimeRegistrationStatus(&registered));
  EXPECT_EQ(registered, TRUE);
  ASSERT_TRUE(QdfwUnRegisterBootTimeScanner());
  ASSERT_TRUE(QdfwGetBootTimeRegistrationStatus(&registered));
  EXPECT_EQ(registered, FALSE);
}

TEST_F(ExportsTest, UserKnownEntitiesThroughTheExports) {
  ASSERT_TRUE(Open());
  const std::u16string text = u"C:\\TOOLS\\GOOD.EXE";
  QdfwUserKnownEntity entity{kMatchFullPath, 4, text.data(), static_cast<std::uint32_t>(text.size() * 2), 7};
  ASSERT_TRUE(QdfwAddUserKnownEntity(&entity));
  EXPECT_TRUE(LookupUserKnownPath("c:\\tools\\good.exe", false).has_value());
  ASSERT_TRUE(QdfwClearUserKnownEntityList());
  EXPECT_FALSE(LookupUserKnownPath("c:\\tools\\good.exe", false).has_value());
}

}  // namespace

namespace {

std::vector<std::uint32_t>& CrcSeen() {
  static std::vector<std::uint32_t> seen;
  return seen;
}
QDFW_BOOL VetoCrc(std::uint32_t crc, QdfwObjectScanResult*) {
  CrcSeen().push_back(crc);
  return FALSE;
}

class SingleObjectTest : public ExportsTest {
 protected:
  void SetUp() override {
    ExportsTest::SetUp();
    ASSERT_TRUE(Open());
    WriteHostFile("C:\\bad.exe", "head" + lurca::testkit::kPatternBytes + "tail");
    WriteHostFile("C:\\clean.txt", "nothing to see");
  }
  static QdfwObjectScanResult Fresh() {
    QdfwObjectScanResult record;
    std::memset(&record, 0x5A, sizeof record);
    return record;
  }
  void AddEntity(const std::u16string& text, std::uint32_t knownType, std::uint32_t tag) {
    QdfwUserKnownEntity entity{kMatchFullPath, knownType, text.data(), static_cast<std::uint32_t>(text.size() * 2),
                               tag};
    ASSERT_TRUE(QdfwAddUserKnownEntity(&entity));
  }
  void TearDown() override {
    EXPECT_TRUE(QdfwClearUserKnownEntityList());
    ExportsTest::TearDown();
  }
};

TEST_F(SingleObjectTest, FileScanVerdicts) {
  QdfwObjectScanResult record = Fresh();
  ASSERT_TRUE(QdfwScanFileTrace(u"C:\\bad.exe", nullptr, FALSE, &record));
  EXPECT_EQ(record.kind, 2);
  EXPECT_EQ(record.threatId, static_cast<int32_t>(lurca::testkit::kPatternThreat));
  EXPECT_EQ(record.outcome, 2);
  EXPECT_NE(record.crc8, 0u);
  EXPECT_EQ(record.quarantineId[0], 0);
  EXPECT_TRUE(gLog.quarantines.empty());

  record = Fresh();
  ASSERT_TRUE(QdfwScanFileTrace(u"C:\\clean.txt", nullptr, TRUE, &record));
  EXPECT_EQ(record.threatId, 0);
  EXPECT_EQ(record.outcome, 2);

  // A detection quarantined on the spot; the sample threat infects files.
  record = Fresh();
  ASSERT_TRUE(QdfwScanFileTrace(u"C:\\bad.exe", nullptr, TRUE, &record));
  EXPECT_EQ(record.isFileInfector, 1);
  EXPECT_EQ(record.outcome, 6);
  EXPECT_EQ(U8(record.quarantineId), gLog.newId);
  ASSERT_EQ(gLog.quarantines.size(), 1u);
  EXPECT_EQ(gLog.quarantines[0].threatId, static_cast<int32_t>(lurca::testkit::kPatternThreat));
  EXPECT_EQ(gLog.quarantines[0].path, "C:\\bad.exe");
}

TEST_F(SingleObjectTest, UserKnownEntitiesDecideBeforeTheCore) {
  AddEntity(u"C:\\bad.exe", 4, 77);
  QdfwObjectScanResult record = Fresh();
  ASSERT_TRUE(QdfwScanFileTrace(u"C:\\BAD.EXE", nullptr, TRUE, &record));
  EXPECT_EQ(record.kind, 4);
  EXPECT_EQ(record.callerTag, 77);
  EXPECT_EQ(record.outcome, 2);
  EXPECT_EQ(record.threatId, 0);
  EXPECT_EQ(record.crc8, 0x5A5A5A5A5A5A5A5Aull);  // the core was not asked
  EXPECT_TRUE(gLog.quarantines.empty());

  ASSERT_TRUE(QdfwClearUserKnownEntityList());
  AddEntity(u"C:\\clean.txt", 2, 78);
  record = Fresh();
  ASSERT_TRUE(QdfwScanFileTrace(u"C:\\clean.txt", nullptr, TRUE, &record));
  EXPECT_EQ(record.threatId, 44239);
  EXPECT_EQ(record.outcome, 3);
  ASSERT_EQ(gLog.quarantines.size(), 1u);
  EXPECT_EQ(gLog.quarantines[0].threatId, 44239);
}

TEST_F(SingleObjectTest, CrcCallbackVetoStopsTheObject) {
  CrcSeen().clear();
  QdfwObjectScanResult record = Fresh();
  EXPECT_TRUE(QdfwScanFileTrace(u"C:\\bad.exe", &VetoCrc, TRUE, &record));
  EXPECT_EQ(record.vetoed, 1);
  ASSERT_EQ(CrcSeen().size(), 1u);
  EXPECT_NE(CrcSeen()[0], 0u);
  EXPECT_TRUE(gLog.quarantines.empty());
}

TEST_F(SingleObjectTest, BufferScansAndDetections) {
  const std::string& bad = lurca::testkit::kPatternBytes;
  QdfwBufferScanResult buffer;
  gLog.cleaned = "disinfected";
  ASSERT_TRUE(QdfwScanBuffer(bad.data(), static_cast<uint32_t>(bad.size()), u"mail.eml", TRUE, &buffer));
  EXPECT_EQ(buffer.result.threatId, static_cast<int32_t>(lurca::testkit::kPatternThreat));
  EXPECT_EQ(buffer.result.outcome, 6);
  ASSERT_NE(buffer.cleanBuffer, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(buffer.cleanBuffer), buffer.cleanBufferLength), "disinfected");
  QdfwFreeBuffer(buffer.cleanBuffer);
  ASSERT_EQ(gLog.quarantines.size(), 1u);
  EXPECT_TRUE(gLog.quarantines[0].isBuffer);
  EXPECT_EQ(gLog.quarantines[0].length, bad.size());
  // A disinfection that gives no id is followed by one plain quarantine.
  gLog.failDisinfection = true;
  ASSERT_TRUE(QdfwScanBuffer(bad.data(), static_cast<uint32_t>(bad.size()), u"mail.eml", TRUE, &buffer));
  EXPECT_EQ(buffer.result.outcome, 3);
  EXPECT_EQ(buffer.cleanBuffer, nullptr);
  ASSERT_EQ(gLog.quarantines.size(), 3u);
  EXPECT_FALSE(gLog.quarantines[2].isFileInfector);

  struct Case {
    const char* name;
    std::string bytes;
    int32_t threatId;
    QDFW_BOOL suspicious;
  };
  for (const Case& c :
       {Case{"known bad", bad, static_cast<int32_t>(lurca::testkit::kPatternThreat), FALSE},
        Case{"suspicious", lurca::testkit::kSuspiciousBytes, 93377, TRUE}, Case{"clean", "plain text", 0, FALSE}}) {
    SCOPED_TRACE(c.name);
    QDFW_BOOL flag = 7;
    EXPECT_EQ(QdfwDetectThreatInBuf(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &flag), c.threatId);
    EXPECT_EQ(flag, c.suspicious);
  }
  EXPECT_EQ(QdfwDetectThreatInBuf(nullptr, 10, nullptr), 0);
}

TEST_F(SingleObjectTest, ArgumentChecksOfTheScans) {
  QdfwObjectScanResult record = Fresh();
  QdfwBufferScanResult buffer;
  int32_t threat = 5;
  RunChecks({
      {"file scan of no path", [&] { return QdfwScanFileTrace(nullptr, nullptr, FALSE, &record); }, FALSE, kUnchanged},
      {"file scan into no record", [] { return QdfwScanFileTrace(u"C:\\bad.exe", nullptr, FALSE, nullptr); }, FALSE,
       kUnchanged},
      {"buffer scan without a name", [&] { return QdfwScanBuffer("ab", 2, u"", FALSE, &buffer); }, FALSE, kUnchanged},
      {"buffer scan of no bytes", [&] { return QdfwScanBuffer("ab", 0, u"x", FALSE, &buffer); }, FALSE, kUnchanged},
      {"registry: data without length",
       [&] { return QdfwScanRegistryTrace(u"HKLM", u"Software\\X", u"v", 1, "ab", 0, &threat); }, FALSE, kUnchanged},
      {"registry: long hive name",
       [&] { return QdfwScanRegistryTrace(u"HKEY_LOCAL_MACHINE", u"Software\\X", u"v", 1, nullptr, 0, &threat); },
       FALSE, kUnchanged},
      {"registry: no threat id out",
       [] { return QdfwScanRegistryTrace(u"HKLM", u"Software\\X", nullptr, -1, nullptr, 0, nullptr); }, FALSE,
       kUnchanged},
      {"async: threat 0", [] { return QdfwQuarantineFileAsync(0, 0, u"C:\\bad.exe", nullptr, nullptr); }, FALSE, 16007},
      {"async: missing file",
       [] { return QdfwQuarantineFileAsync(0, 1002, u"C:\\gone.exe", nullptr, [](auto, auto, auto) {}); }, FALSE,
       16007},
      {"async: no callback", [] { return QdfwQuarantineFileAsync(0, 1002, u"C:\\bad.exe", nullptr, nullptr); }, FALSE,
       16007},
  });
  EXPECT_EQ(threat, 0);
}

// The short hive name is taken in any case; the definitions list HKLM\SOFTWARE\EVIL.
TEST_F(SingleObjectTest, RegistryKeysByShortHiveNameInAnyCase) {
  struct Case {
    const char16_t* hive;
    const char16_t* key;
    QDFW_BOOL found;
    int32_t threatId;
  };
  const auto offset = static_cast<int32_t>(lurca::testkit::kOffsetThreat);
  for (const Case& c : {Case{u"HKLM", u"SOFTWARE\\EVIL", TRUE, offset}, Case{u"hklm", u"SOFTWARE\\EVIL", TRUE, offset},
                        Case{u"hKlM", u"SOFTWARE\\EVIL", TRUE, offset}, Case{u"hklm", u"SOFTWARE\\Nothing", FALSE, 0},
                        Case{u"HKCU", u"SOFTWARE\\EVIL", FALSE, 0}}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.hive) + "\\" + platform::Utf16ToUtf8(c.key));
    int32_t threat = 5;
    EXPECT_EQ(QdfwScanRegistryTrace(c.hive, c.key, nullptr, -1, nullptr, 0, &threat), c.found);
    EXPECT_EQ(threat, c.threatId);
  }
}

TEST_F(ExportsTest, BothCleanerFormsRefuseWithoutACore) {
  ASSERT_TRUE(Open());
  std::vector<int32_t> results;
  std::atomic<bool> ready{false}, closed{false};
  std::thread other([&] {
    EXPECT_TRUE(QdfwResetScanOptions());  // this thread's own context
    ready = true;
    EXPECT_TRUE(hwtest::WaitUntil([&] { return closed.load(); })) << "the opener's close";
    results.push_back(QdfwRunCleanerW(nullptr));
    results.push_back(QdfwRunCleanerA(nullptr));
  });
  EXPECT_TRUE(hwtest::WaitUntil([&] { return ready.load(); })) << "the other thread's context";
  QdfwCloseDuviroDigine();  // the opener's close ends the engine, not the other context
  closed = true;
  other.join();
  EXPECT_EQ(results, (std::vector<int32_t>{0, 0}));
  EXPECT_FALSE(gLog.cleaningSeenInside);
}

struct AsyncDone {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::string> ids;
  std::vector<int32_t> results;
};

TEST_F(SingleObjectTest, AsynchronousQuarantinesCallBackInTurn) {
  AsyncDone state;
  auto callback = [](const QDFW_WCHAR* id, int32_t result, void* user) {
    auto* s = static_cast<AsyncDone*>(user);
    std::lock_guard lock(s->mutex);
    s->ids.push_back(U8(id));
    s->results.push_back(result);
    s->done.notify_all();
  };
  gLog.quarantineDelayMs = 50;
  ASSERT_TRUE(QdfwQuarantineFileAsync(2, 1002, u"C:\\bad.exe", &state, callback));
  ASSERT_TRUE(QdfwQuarantineFileAsync(2, 1003, u"C:\\clean.txt", &state, callback));
  {
    std::unique_lock lock(state.mutex);
    ASSERT_TRUE(state.done.wait_for(lock, hwtest::kWaitLimit, [&] { return state.ids.size() == 2; }));
  }
  // The last worker has let go of its engine context once the section is free.
  { std::lock_guard section(engine_frame::AsyncQuarantineSection()); }
  EXPECT_EQ(state.results, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(state.ids, (std::vector<std::string>{gLog.newId, gLog.newId}));
  ASSERT_EQ(gLog.quarantines.size(), 2u);
  // One worker after the other, each waiting for the one before to call back.
  EXPECT_FALSE(gOverlapped.load());
  EXPECT_EQ(gLog.quarantines[0].threatId + gLog.quarantines[1].threatId, 1002 + 1003);
  EXPECT_EQ(gLog.quarantines[1].source, 2);
}

}  // namespace
