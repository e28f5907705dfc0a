// The results document: its skeleton, write-read-write round trips, the reader's value
// rules and the documents it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "engine/common/CommonTrace.h"
#include "engine/common/tests/EngineLogReset.h"
#include "engine/results/tests/ResultsContext.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/CookieTrace.h"
#include "engine/threat/FolderTrace.h"
#include "engine/threat/HookTraces.h"
#include "engine/threat/MBRTrace.h"
#include "engine/threat/ModuleTrace.h"
#include "engine/threat/ProcessTrace.h"
#include "engine/threat/RegistryTrace.h"
#include "engine/threat/SystemModuleTrace.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::vector<std::string> AttributeNames(pugi::xml_node node) {
  std::vector<std::string> names;
  for (const pugi::xml_attribute& a : node.attributes()) names.emplace_back(a.name());
  return names;
}
// The text one tree of the whole document prints, and the written text with its empty
// texts ("<a></a>") dropped as a parse drops them: the writer, which prints the document
// piece by piece, must give the same.
std::string AsOneTreePrintsIt(const std::string& text) {
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata)) return "not XML";
  std::ostringstream out;
  doc.print(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}
std::string WithoutEmptyTexts(const std::string& text) {
  static const std::regex kEmpty("<([A-Za-z]+)([^<>]*)></\\1>");
  return std::regex_replace(text, kEmpty, "<$1$2/>");
}
std::vector<std::string> ChildNames(pugi::xml_node node) {
  std::vector<std::string> names;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) names.emplace_back(c.name());
  return names;
}

// A trace of the kind with an identity of its own (n tells traces of one kind apart).
// The hook item type of each hook kind.
std::int32_t HookItemType(std::uint32_t kind) {
  switch (kind) {
    case 23: return QDRE_ITEM_HOOK_SSDT;
    case 24: return QDRE_ITEM_HOOK_NTDLL_EXPORT;
    case 25: return QDRE_ITEM_HOOK_NTOS_EXPORT;
    case 26: return QDRE_ITEM_HOOK_IAT;
    case 27: return QDRE_ITEM_HOOK_SYSENTER;
    case 28: return QDRE_ITEM_HOOK_DEVICE;
    case 29: return QDRE_ITEM_HOOK_CODE_RING0;
    case 30: return QDRE_ITEM_HOOK_CODE_RING3;
    case 31: return QDRE_ITEM_HOOK_IDT;
    default: return -1;
  }
}

// A trace of each kind filled the way its scanner fills it.
std::unique_ptr<Trace> SampleTrace(std::uint32_t kind, int n) {
  const std::string tail = std::to_string(n);
  const std::string path = "C:\\Kind" + std::to_string(kind) + "\\item" + tail + ".dat";
  const bool hidden = n % 2 == 1;
  const QdfwCRC8 crc{0x04030201u + static_cast<std::uint32_t>(n), 0x08070605u};
  switch (kind) {
    case 2: {
      auto process = std::make_unique<ProcessTrace>();
      process->Init(path.c_str(), 1000u + static_cast<std::uint32_t>(n), hidden, &crc);
      return process;
    }
    case 3: {
      auto registry = std::make_unique<RegistryTrace>();
      registry->Init(HKEY_LOCAL_MACHINE, ("SOFTWARE\\Run" + tail).c_str(), "Evil", 1, "C:\\evil.exe");
      registry->hidden = hidden;
      return registry;
    }
    case 4: {
      auto file = std::make_unique<FileTrace>();
      file->Init(path.c_str(), {.crc = &crc, .fileLength = 4096, .hidden = hidden});
      file->md5 = "0123456789ABCDEF0123456789ABCDEF";
      return file;
    }
    case 18: {
      auto archive = std::make_unique<ArchiveFileTrace>();
      archive->arcPath = "C:\\Downloads\\pack" + tail + ".zip";
      archive->arcMember = "inner\\evil.exe";
      archive->arcType = 3;
      archive->md5 = "0123456789ABCDEF0123456789ABCDEF";
      archive->crc8 = QdfwCRC8{0x04030201, 0x08070605};
      return archive;
    }
    case 19:
    case 22: {
      std::unique_ptr<ModuleTrace> module =
          kind == 22 ? std::make_unique<SystemModuleTrace>() : std::make_unique<ModuleTrace>();
      const std::uint32_t pid = kind == 22 ? 0u : 1000u + static_cast<std::uint32_t>(n);
      if (!module->Init({.processId = pid,
                         .processPath = kind == 22 ? "" : "C:\\a.exe",
                         .modulePath = path.c_str(),
                         .base = 0x10000000,
                         .imageSize = 0x8000,
                         .entryPoint = 0x10001000,
                         .crc = &crc}))
        return nullptr;
      module->hidden = hidden;
      return module;
    }
    case 32: {
      const std::u16string module = platform::Utf8ToUtf16(path);
      RootkitSectorRecord record{0, 512, 1, 0x80100000, 0xF7A02000, nullptr, 0, module.c_str()};
      auto mbr = std::make_unique<MBRTrace>();
      mbr->Init(&record);
      return mbr;
    }
    default: break;
  }
  if (const std::int32_t itemType = HookItemType(kind); itemType >= 0) {
    static const std::u16string target = u"C:\\Windows\\system32\\ntoskrnl.exe";
    static const std::u16string device = u"\\Device\\Harddisk0";
    static const std::u16string driver = u"\\Driver\\Disk";
    const std::u16string rootkit = platform::Utf8ToUtf16(path);
    RootkitDeviceHookItem raw{};
    RootkitHookItem& h = raw.hook;
    h.ssdtIndex = 17;
    h.processId = kind == 26 || kind == 30 ? 1000u + static_cast<std::uint32_t>(n) : 0u;
    h.targetModulePath = target.c_str();
    h.targetFunctionName = "NtOpenProcess";
    h.targetFunctionAddress = 0x80500000u;
    h.rootkitModulePath = rootkit.c_str();
    h.rootkitFunctionAddress = 0xF7A01000u + static_cast<std::uint32_t>(n);
    h.codeLength = 5;
    for (int i = 0; i < 5; ++i) {
      h.targetCode[i] = static_cast<std::uint8_t>(0x10 + i);
      h.rootkitCode[i] = static_cast<std::uint8_t>(0xE9 - i);
    }
    raw.deviceName = device.c_str();
    raw.driverName = driver.c_str();
    raw.irpMajorFunction = 3;
    raw.fastIo = 1;
    std::unique_ptr<HookTrace> hook = HookTrace::BuildHookTrace(
        itemType, itemType == QDRE_ITEM_HOOK_DEVICE ? static_cast<const void*>(&raw) : static_cast<const void*>(&h),
        &crc);
    return hook;
  }
  std::unique_ptr<Trace> trace;
  switch (kind) {
    case 1: trace = std::make_unique<CookieTrace>(); break;
    case 5: trace = std::make_unique<FolderTrace>(); break;
    default: return nullptr;
  }
  trace->key = path;
  trace->hidden = hidden;
  return trace;
}

constexpr std::uint32_t kReadableKinds[] = {1, 2, 3, 4, 5, 18, 19, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
class ResultsDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetFixedClock(1205485507000);
    ResultsContext::ResetProcessWide();
    ResetEngineLog();
    CommonTrace::GetInstance().SetLoggerCallback(&Collect, "QDTE");
    Lines().clear();
  }
  void TearDown() override {
    ResultsContext::ResetProcessWide();
    ResetEngineLog();
    platform::SetFixedClock(std::nullopt);
  }

  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static BOOL Collect(const WCHAR*, int, const WCHAR* text) {
    Lines().push_back(platform::Utf16ToUtf8(text));
    return TRUE;
  }
  static bool Logged(const std::string& text) {
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Stores the traces under one threat of the collection, as the reader does.
  static void Store(DetectedThreats& threats, std::uint32_t id, const std::string& name,
                    std::vector<std::unique_ptr<Trace>> traces, std::int16_t action = -1) {
    ThreatTraces source;
    ThreatData data;
    data.threatId = id;
    data.name = name;
    data.category = "Trojan";
    data.type = "Downloader";
    data.author = "Someone & Co <x@y>";
    data.authorURL = "http://example.invalid/?a=1&b=\"2\"";
    data.description = "Line one\nline two";
    data.advice = "Remove it.";
    data.customData = "";
    data.level = -4;
    data.adviseType = 3;
    data.optionalScan = 1;
    data.canQuarantine = false;
    source.Create2(id, data);
    source.SetActionRequested(action);
    bool first = true;
    for (auto& trace : traces) {
      ASSERT_TRUE(threats.AddThreatTrace2(&source, trace.get(), first))
          << trace->GetTraceType() << " " << trace->GetTraceKey();
      first = false;
    }
  }

  static std::string Write(ResultsContext& context) {
    const char* text = context.results.ToXML();
    return text != nullptr ? std::string(text) : std::string("<null>");
  }
};

TEST_F(ResultsDocumentTest, DocumentBeforeAnyScanHoldsTheWholeSkeleton) {
  ResultsContext context;
  context.scannerStats.SetTracesScanned(0, 2);   // files
  context.scannerStats.SetTracesScanned(1, 1);   // processes
  context.scannerStats.SetTracesScanned(2, 3);   // registry
  context.scannerStats.SetTracesScanned(11, 5);  // IDT hooks: no attribute, not in total
  const std::string text = Write(context);
  EXPECT_EQ(AsOneTreePrintsIt(text), WithoutEmptyTexts(text));
  EXPECT_EQ(text.rfind("<QdfwDuviroDigineResults ", 0), 0u) << "no declaration";
  EXPECT_EQ(text.find('\n'), std::string::npos) << "no indentation";

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str()));
  const pugi::xml_node root = doc.document_element();
  EXPECT_THAT(AttributeNames(root), ElementsAre("version"));
  EXPECT_THAT(ChildNames(root), ElementsAre("summary", "scannerOptions", "cleanerOptions", "threats"));
  const pugi::xml_node summary = root.child("summary");
  EXPECT_THAT(AttributeNames(summary), ElementsAre("scanGUID", "scanDescription", "threatDefinitionVersion"));
  EXPECT_STREQ(summary.attribute("scanGUID").value(), "");
  EXPECT_THAT(ChildNames(summary), ElementsAre("scannerResults", "cleanerResults"));
  const pugi::xml_node scanner = summary.child("scannerResults");
  EXPECT_THAT(ChildNames(scanner),
              ElementsAre("numThreats", "numTracesScanned", "numTracesFound", "dateTimeStampUTC", "errors"));
  const std::vector<std::string> counters = {"cookies",
                                             "registry",
                                             "files",
                                             "folders",
                                             "processes",
                                             "archives",
                                             "procModule",
                                             "procMemory",
                                             "threads",
                                             "sysModules",
                                             "ssdt",
                                             "ntdllExport",
                                             "ntosExport",
                                             "hookIAT",
                                             "scanSysEnter",
                                             "hookDevice",
                                             "hookCodeSectionRing0",
                                             "hookCodeSectionRing3",
                                             "MBR",
                                             "total"};
  EXPECT_THAT(AttributeNames(scanner.child("numTracesScanned")), ElementsAreArray(counters));
  EXPECT_THAT(AttributeNames(scanner.child("numTracesFound")), ElementsAreArray(counters));
  EXPECT_STREQ(scanner.child("numTracesScanned").attribute("total").value(), "6");
  EXPECT_STREQ(scanner.child("numTracesFound").attribute("total").value(), "0");
  EXPECT_STREQ(scanner.child("dateTimeStampUTC").attribute("start").value(), "2008-03-14T09:05:07");
  EXPECT_STREQ(scanner.child("dateTimeStampUTC").attribute("end").value(), "2008-03-14T09:05:07");
  EXPECT_FALSE(scanner.child("errors").first_child());
  const pugi::xml_node cleaner = summary.child("cleanerResults");
  EXPECT_THAT(ChildNames(cleaner), ElementsAre("numThreats", "dateTimeStampUTC", "errors"));
  EXPECT_THAT(AttributeNames(cleaner.child("numThreats")),
              ElementsAre("deleted", "quarantined", "ignored", "reportonly", "total"));
  EXPECT_STREQ(cleaner.child("dateTimeStampUTC").attribute("start").value(), "");
  const pugi::xml_node options = root.child("scannerOptions");
  EXPECT_THAT(AttributeNames(options),
              ElementsAre("scanAllLocalDrives", "excludeRemovableDrives", "scanCookies", "scanProcesses",
                          "scanProcessThread", "scanRegistry", "scanProcessesDeep", "suspendActiveThreats",
                          "scanAllUsers", "useFileNameAndCRC8", "dontCalcCRC8", "scanCommonTactics", "scanArchives",
                          "scanKnownFileTypes", "recursiveFileScan", "findLowRiskThreats", "keepScanRecord",
                          "maxCheckFileLen", "minCheckFileLen", "scanLurcaSuspicious", "scanDerivatives",
                          "scanRootkits", "scanProcessMemory", "scanSystemModule", "ssdt", "ntdllExport", "ntosExport",
                          "hookIAT", "scanSysEnter", "scanDevice", "scanCodeSectionRing0", "scanCodeSectionRing3",
                          "scanMBR"));
  EXPECT_STREQ(options.attribute("findLowRiskThreats").value(), "true");
  EXPECT_STREQ(options.attribute("maxCheckFileLen").value(), "6291456");
  EXPECT_THAT(ChildNames(options), ElementsAre("userIncludedPaths", "userExcludedPaths", "ignoredThreats"));
  EXPECT_FALSE(root.child("cleanerOptions").first_child());
  EXPECT_FALSE(root.child("threats").first_child());

  // The text is kept until Cleanup, whatever changes meanwhile.
  context.scannerStats.SetThreatsFound(9);
  EXPECT_EQ(Write(context), text);
  context.results.Cleanup();
  EXPECT_NE(Write(context), text);
}

TEST_F(ResultsDocumentTest, WriteReadWriteGivesTheSameDocument) {
  ResultsContext first;
  first.threats.SetScanGuid("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
  first.threats.SetIdxVersionText("100");
  first.options.SetScanDescription("Nightly \"full\" scan");
  first.options.SetOption(QDFW_SCAN_COOKIES, true);
  first.options.SetOption(QDFW_SCAN_MBR, true);
  first.options.SetOption(QDFW_SCAN_ALL_USERS, true);
  first.options.maxCheckFileLen = 1000;
  first.options.AddPathToScan("C:\\Data");
  first.options.AddExcludedPath("D:\\Skip");
  ScannerOptions::AddIgnoredThreat(77);
  ScannerOptions::AddIgnoredThreat(5);
  ScannerOptions::SetLowRiskThreatDetection(false);
  CleanerOptions::AddThreatCategoryAction("Worm", 1);
  CleanerOptions::AddThreatCategoryAction("Adware", 4);
  first.scannerStats.SetThreatsFound(3);
  first.scannerStats.SetTracesScanned(4, 12);
  first.scannerStats.SetTracesFound(5, 2);
  first.scanErrors.AddError(1, "C:\\locked.sys", 32);
  first.cleanErrors.AddError(37, "HKLM\\SOFTWARE\\X\\v", 5);
  first.cleanErrors.AddError(1, "C:\\hr.dll", -2147024891);  // an HRESULT
  first.cleanerStats.SetThreatsQuarantined(2);
  first.cleanerStats.SetStartTime("2008-03-14T09:00:00");

  std::vector<std::unique_ptr<Trace>> all;
  for (const std::uint32_t kind : kReadableKinds) {
    all.push_back(SampleTrace(kind, 1));
    all.push_back(SampleTrace(kind, 2));
  }
  Store(first.threats, 1001, "Trojan.Everything", std::move(all), 3);
  std::vector<std::unique_ptr<Trace>> bulk1;
  bulk1.push_back(SampleTrace(5, 7));
  Store(first.threats, kBulkThreatId, "Bulk", std::move(bulk1));
  std::vector<std::unique_ptr<Trace>> bulk2;
  bulk2.push_back(SampleTrace(1, 8));
  Store(first.threats, kBulkThreatId, "Bulk", std::move(bulk2));

  const std::string written = Write(first);
  ASSERT_THAT(written, HasSubstr("<threatCategoryActions name=\"Adware\" action=\"4\"/>"));
  EXPECT_EQ(AsOneTreePrintsIt(written), WithoutEmptyTexts(written));

  ResultsContext::ResetProcessWide();
  ResultsContext second;
  ASSERT_TRUE(second.results.ToXML(written.c_str())) << written;
  EXPECT_EQ(second.threats.GetThreats().size(), 3u);
  EXPECT_EQ(Write(second), written);
}

// An entry whose every trace was refused is written with an empty traces element; the
// document must still read back.
TEST_F(ResultsDocumentTest, ThreatWithoutTracesReadsBack) {
  ResultsContext first;
  // The entry is made before its only trace is refused (no key).
  ThreatTraces source;
  source.GetThreatData().threatId = 1002;
  FileTrace keyless;
  EXPECT_FALSE(first.threats.AddThreatTrace2(&source, &keyless, true));
  ASSERT_EQ(first.threats.GetThreats().size(), 1u);
  const std::string written = Write(first);
  ASSERT_THAT(written, HasSubstr("<traces/>"));
  ResultsContext second;
  EXPECT_TRUE(second.results.ToXML(written.c_str()));
  EXPECT_TRUE(second.threats.GetThreats().empty());  // nothing to clean
}

TEST(ResultsNumbersTest, NumbersReadLikeAStringToLongConversion) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  const Case cases[] = {
      {"12abc", 12},
      {"", 0},
      {"abc", 0},
      {"4294967295", 2147483647},
      {"-1", -1},
      {"  +7", 7},
      {"\t-2147483648", -2147483648},
      {"-99999999999999999999", -2147483647 - 1},
      {"70000", 70000},
      {"0x10", 0},
      {"-", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DuviroDigineResults::ReadNumber(c.text), c.value) << c.text;
}

// A minimal document around the given parts.
std::string Document(const std::string& summary, const std::string& threats) {
  return "<QdfwDuviroDigineResults>" + summary + "<threats>" + threats + "</threats></QdfwDuviroDigineResults>";
}

TEST_F(ResultsDocumentTest, ThreatsIgnoredWhileCleaningAreLeftOutAndTheReaderParserMakesWayForTheWriter) {
  ResultsContext context;
  const std::string trace = "<trace type=\"5\"><attr n=\"path\" v=\"C:\\One\"/></trace>";
  const std::string input =
      Document("", "<threat id=\"7\" cleanerResult=\"2\"><traces>" + trace +
                       "</traces></threat><threat id=\"8\"><traces>" + trace + "</traces></threat>");
  ASSERT_TRUE(context.results.ToXML(input.c_str()));
  ASSERT_NE(context.results.GetParser(), nullptr);  // the input stays until Cleanup
  context.cleanerStats.SetThreatsIgnored(1);
  // Writing without Cleanup releases the reader's parser and writes the state afresh.
  const std::string written = Write(context);
  EXPECT_EQ(written.find("<threat id=\"7\""), std::string::npos);
  EXPECT_NE(written.find("<threat id=\"8\""), std::string::npos);
  EXPECT_NE(written.find("ignored=\"1\" reportonly"), std::string::npos);
}

TEST_F(ResultsDocumentTest, ValuesReadAsTheFormatSays) {
  ResultsContext context;
  const std::string text = Document(
      "<summary SCANGUID=\"g\"><scannerResults><numThreats found=\"12abc\" ignored=\"4294967295\"/>"
      "<numTracesScanned files=\"3\" total=\"999\"/><errors><error/></errors></scannerResults></summary>"
      "<scannerOptions scanCookies=\"TRUE\" scanProcesses=\"1\" scanRootkits=\"true\" maxCheckFileLen=\"-1\">"
      "<userIncludedPaths><path value=\"c:\\x\"/><path VALUE=\"c:\\y\"/><path value=\"C:\\X\"/></userIncludedPaths>"
      "<ignoredThreats><threat id=\"0\"/><threat id=\"9\"/></ignoredThreats></scannerOptions>",
      "<threat id=\"1001\" name=\"T\" actionRequested=\"70000\" canQuarantine=\"yes\">"
      "<traces><trace type=\"5abc\"><attr n=\"path\" v=\"C:\\Bad\"/></trace></traces></threat>");
  ASSERT_TRUE(context.results.ToXML(text.c_str()));
  EXPECT_EQ(context.threats.GetScanGuid(), "g");
  EXPECT_EQ(context.scannerStats.GetThreatsFound(), 12u);
  EXPECT_EQ(context.scannerStats.GetThreatsIgnored(), 2147483647u);
  EXPECT_EQ(context.scannerStats.GetTracesScanned(0), 3u);
  ASSERT_EQ(context.scanErrors.Count(), 1u);  // an error without attributes keeps the defaults
  EXPECT_EQ(context.scanErrors.Errors()[0].GetAction(), 0);
  bool value = false;
  context.options.GetOption(QDFW_SCAN_COOKIES, &value);
  EXPECT_TRUE(value);
  context.options.GetOption(QDFW_SCAN_PROCESSES, &value);
  EXPECT_FALSE(value);
  context.options.GetOption(QDFW_SCAN_ROOTKITS, &value);
  EXPECT_TRUE(value);
  EXPECT_EQ(context.options.maxCheckFileLen, -1);
  EXPECT_THAT(context.options.IncludedPaths(), ::testing::Contains("C:\\X"));
  EXPECT_THAT(context.options.IncludedPaths(), ::testing::Not(::testing::Contains("C:\\Y")));  // VALUE is not value
  EXPECT_THAT(ScannerOptions::CopyIgnoredThreats(), ElementsAre(9));
  const ThreatTraces& entry = *context.threats.GetThreats().at(1001);
  EXPECT_EQ(entry.GetRequestedAction(), 4464);  // cut to 16 bits
  EXPECT_FALSE(entry.GetThreatData().canQuarantine);
  ASSERT_EQ(entry.GetTraces().size(), 1u);
  EXPECT_EQ((*entry.GetTraces().begin())->GetTraceType(), 5u);
}

TEST_F(ResultsDocumentTest, SummarySectionsNeedAKnownFirstChild) {
  struct Case {
    const char* summary;
    bool ok;
  };
  const Case cases[] = {
      {"<summary><cleanerResults/></summary>", false},
      {"<summary><scannerResults></scannerResults></summary>", false},
      {"<summary><scannerResults> <numThreats found=\"1\"/></scannerResults></summary>", false},
      {"<summary><scannerResults><numThreats found=\"1\"/> <x/></scannerResults></summary>", true},
      {"<summary><cleanerResults><numThreats deleted=\"1\"/></cleanerResults></summary>", true},
      // A comment or a processing instruction is a node like any other: unrecognised before
      // the first known child, harmless after it.
      {"<summary><scannerResults><!-- c --><numThreats found=\"1\"/></scannerResults></summary>", false},
      {"<summary><cleanerResults><?pi x?><numThreats deleted=\"1\"/></cleanerResults></summary>", false},
      {"<summary><scannerResults><numThreats found=\"1\"/><!-- c --><?pi x?></scannerResults></summary>", true},
  };
  for (const Case& c : cases) {
    ResultsContext context;
    EXPECT_EQ(context.results.ToXML(Document(c.summary, "").c_str()), c.ok) << c.summary;
  }
  EXPECT_TRUE(Logged("failed in parsing xml sections"));
}

TEST_F(ResultsDocumentTest, ThreatElementsMakeEntriesByIdAndBulkElementsApart) {
  ResultsContext context;
  const std::string folder1 = "<trace type=\"5\"><attr n=\"path\" v=\"C:\\One\"/></trace>";
  const std::string folder2 = "<trace type=\"5\"><attr n=\"path\" v=\"C:\\Two\"/></trace>";
  const std::string text =
      Document("", "<threat id=\"1001\" name=\"First\"><traces>" + folder1 + "</traces></threat>" +
                       "<threat id=\"1001\" name=\"Second\"><traces>" + folder2 + "</traces></threat>" +
                       "<threat id=\"4150696\" name=\"Bulk\"><traces>" + folder1 + folder2 + "</traces></threat>" +
                       "<threat id=\"4150696\" name=\"Bulk\"><traces>" + folder1 + "</traces></threat>");
  ASSERT_TRUE(context.results.ToXML(text.c_str()));
  const auto& threats = context.threats.GetThreats();
  ASSERT_EQ(threats.size(), 3u);
  EXPECT_EQ(threats.at(1001)->GetTraces().size(), 2u);
  EXPECT_EQ(threats.at(1001)->GetThreatData().name, "First");
  EXPECT_EQ(threats.at(0x8000000)->GetTraces().size(), 2u);
  EXPECT_EQ(threats.at(0x8000001)->GetTraces().size(), 1u);
}

// Element names are read in any case; a name that only starts like one is another element.
TEST_F(ResultsDocumentTest, ElementNamesMatchInAnyCaseAndWhole) {
  ResultsContext context;
  const std::string text =
      Document("", "<threat id=\"3\"><TRACES><Trace type=\"5\"><attr n=\"path\" v=\"C:\\One\"/></Trace>"
                   "<traceX type=\"5\"><attr n=\"path\" v=\"C:\\Two\"/></traceX>"
                   "<trac type=\"5\"><attr n=\"path\" v=\"C:\\Three\"/></trac></TRACES>"
                   "<tracesX><trace type=\"5\"><attr n=\"path\" v=\"C:\\Four\"/></trace></tracesX></threat>");
  ASSERT_TRUE(context.results.ToXML(text.c_str()));
  const ThreatTraces& entry = *context.threats.GetThreats().at(3);
  ASSERT_EQ(entry.GetTraces().size(), 1u);
  EXPECT_EQ((*entry.GetTraces().begin())->key, "C:\\One");
}

TEST_F(ResultsDocumentTest, BadTracesAndThreatsFailWithTheirCodes) {
  struct Case {
    const char* threats;
    DWORD error;
    const char* line;
  };
  const Case cases[] = {
      {"<threat id=\"1\"><traces><trace type=\"16\"/></traces></threat>", 16011, "Invalid trace type 16"},
      {"<threat id=\"1\"><traces><trace/></traces></threat>", 16011, "Missing trace type attribute"},
      {"<threat id=\"1\"><traces><trace TYPE=\"5\"/></traces></threat>", 16011, "Missing trace type attribute"},
      {"<threat name=\"x\"/>", 16007, "Threat id not set"},
      {"<threat id=\"abc\"><traces/></threat>", 16007, "Threat id not set"},
      {"<threat id=\"1\"><traces><trace type=\"-5\"/></traces></threat>", 16011, "Invalid trace type -5"},
      // A type given twice: the last one is the trace's.
      {"<threat id=\"1\"><traces><trace type=\"5\" dispValue=\"x\" type=\"16\"/></traces></threat>", 16011,
       "Invalid trace type 16"},
      {"<threat id=\"1\"><traces><trace type=\"99999999999\"/></traces></threat>", 16011,
       "Invalid trace type 2147483647"},
      // Each threat starts afresh: a later one without id does not borrow the earlier id.
      {"<threat id=\"1\" name=\"x\"/><threat name=\"y\"/>", 16007, "Threat id not set"},
      {"<threat id=\"1\"><traces><trace type=\"5\"/></traces></threat>", 16011, "folderpath not set"},
      // Among the threats, a node that is not an element has no attributes to read.
      {"<!-- c --><threat id=\"1\"><traces/></threat>", 16011, "Failed to read the attributes of a threat element"},
      {"<threat id=\"1\"><traces/></threat><?pi x?>", 16011, "Failed to read the attributes of a threat element"},
  };
  for (const Case& c : cases) {
    Lines().clear();
    ResultsContext context;
    platform::SetLastError(0);
    EXPECT_FALSE(context.results.ToXML(Document("", c.threats).c_str())) << c.threats;
    EXPECT_EQ(platform::GetLastError(), c.error) << c.threats;
    EXPECT_TRUE(Logged(c.line)) << c.threats;
  }
}

TEST_F(ResultsDocumentTest, LaterThreatsTakeNothingFromEarlierOnes) {
  ResultsContext context;
  const std::string trace1 = "<trace type=\"5\"><attr n=\"path\" v=\"C:\\One\"/></trace>";
  const std::string trace2 = "<trace type=\"5\"><attr n=\"path\" v=\"C:\\Two\"/></trace>";
  const std::string text =
      Document("", "<threat id=\"1\" name=\"x\" category=\"Worm\" actionRequested=\"2\"><desc>d</desc><traces>" +
                       trace1 + "</traces></threat><threat id=\"2\"><traces>" + trace2 + "</traces></threat>");
  ASSERT_TRUE(context.results.ToXML(text.c_str()));
  const ThreatTraces& second = *context.threats.GetThreats().at(2);
  EXPECT_EQ(second.GetThreatData().name, "");
  EXPECT_EQ(second.GetThreatData().category, "");
  EXPECT_EQ(second.GetThreatData().description, "");
  EXPECT_EQ(second.GetRequestedAction(), -1);
}

TEST_F(ResultsDocumentTest, CategoryActionsAreReadFromTheElementAndFromCategoryChildren) {
  ResultsContext context;
  const std::string text =
      "<QdfwDuviroDigineResults><cleanerOptions>"
      "<threatCategoryActions name=\"Worm\" action=\"1\"/>"
      "<threatCategoryActions><category name=\"Adware\" action=\"5\"/><category name=\"\" action=\"2\"/>"
      "</threatCategoryActions></cleanerOptions></QdfwDuviroDigineResults>";
  ASSERT_TRUE(context.results.ToXML(text.c_str()));
  const CleanerOptions::CategoryActions actions = CleanerOptions::GetThreatCategoryActions();
  EXPECT_THAT(actions, ElementsAre(std::pair<const std::string, std::int16_t>{"Adware", 5},
                                   std::pair<const std::string, std::int16_t>{"Worm", 1}));
}

TEST_F(ResultsDocumentTest, DocumentsThatCannotBeReadAreRefused) {
  ResultsContext context;
  platform::SetLastError(0);
  EXPECT_FALSE(context.results.ToXML(nullptr));
  EXPECT_EQ(platform::GetLastError(), 16007u);
  EXPECT_FALSE(context.results.ToXML(""));
  EXPECT_EQ(platform::GetLastError(), 16007u);
  platform::SetLastError(0);
  EXPECT_FALSE(context.results.ToXML("<QdfwDuviroDigineResults><summary>"));  // truncated
  EXPECT_EQ(platform::GetLastError(), 0u);
  EXPECT_FALSE(context.results.ToXML("<other/>"));
  EXPECT_EQ(platform::GetLastError(), 16011u);
  // Nested anywhere, the first root element is the one read.
  EXPECT_TRUE(
      context.results.ToXML("<a><QdfwDuviroDigineResults><summary scanGUID=\"n\"/></QdfwDuviroDigineResults></a>"));
  EXPECT_EQ(context.threats.GetScanGuid(), "n");

  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<threats>";
  for (int i = 0; i < 200000; ++i) deep += "</threats>";
  EXPECT_FALSE(context.results.ToXML(("<QdfwDuviroDigineResults>" + deep + "</QdfwDuviroDigineResults>").c_str()));
  EXPECT_EQ(platform::GetLastError(), 16007u);  // a threat element without an id
  const std::string huge(4 << 20, 'x');
  EXPECT_TRUE(context.results.ToXML(Document("<summary scanDescription=\"" + huge + "\"/>", "").c_str()));
  EXPECT_EQ(context.options.GetScanDescription().size(), huge.size());
}

TEST_F(ResultsDocumentTest, CreateNeedsTheBoundParts) {
  DetectedThreats threats;
  ScannerStatsSummary scannerStats;
  CleanerStatsSummary cleanerStats;
  DuviroDigineUtils utils;
  DuviroDigineResults results;
  platform::SetLastError(0);
  EXPECT_FALSE(results.Create(
      {.detectedThreats = &threats, .scannerStats = &scannerStats, .cleanerStats = &cleanerStats, .utils = &utils}));
  EXPECT_EQ(platform::GetLastError(), 16007u);
  EXPECT_EQ(results.ToXML(), nullptr);  // nothing bound, nothing written
}

TEST_F(ResultsDocumentTest, ThreatDataElementsAreCopiedUnderTheirOwnNames) {
  CustomXMLParser source;
  ASSERT_EQ(source.Initialize("<r><DESC>text &amp; more</DESC></r>", false), 0);
  CustomXMLParser copy;
  ASSERT_EQ(copy.Initialize("<history/>", false), 0);
  ThreatData data;
  const XmlNode element = source.Document()->document_element().first_child();
  const XmlNode parent = copy.Document()->document_element();
  EXPECT_TRUE(DuviroDigineResults::ParseThreatDataElms(&source, "DESC", element, &data,
                                                       {.parser = &copy, .parent = parent}));
  EXPECT_EQ(data.description, "text & more");
  EXPECT_STREQ(parent.child("desc").text().get(), "text & more");
  EXPECT_TRUE(DuviroDigineResults::ParseThreatDataElms(&source, "DESC", element, &data, {.parser = &copy}));
  EXPECT_EQ(std::distance(parent.begin(), parent.end()), 1);
}

}  // namespace
