// The detected-threat collection against the real core and its sample definitions: the
// report filter, the trace order, bulk entries and derivatives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/common/SysInfoUtils.h"
#include "engine/common/SystemData.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/CookieTrace.h"
#include "engine/threat/DetectedThreats.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/FolderTrace.h"
#include "engine/threat/HookTraces.h"
#include "engine/threat/ModuleTrace.h"
#include "engine/threat/ProcessTrace.h"
#include "engine/threat/RegistryTrace.h"
#include "engine/threat/TraceArena.h"
#include "engine/threat/TraceSet.h"
#include "engine/threat/ScanningUtils.h"
#include "engine/threat/adapters/tests/CoreFixture.h"
#include "engine/threat/tests/ScanningTestDoubles.h"
#include "include/LurcaEvents.h"

namespace {

using ::testing::ElementsAre;
using namespace lurca::testkit;

// A process trace whose display text names its process id, as the process scanner's does.
struct PidProcessTrace : ProcessTrace {
  std::uint32_t pid = 0;
  void BuildTraceKey(std::string& out) const override { out = key + " (" + std::to_string(pid) + ")"; }
  std::unique_ptr<Trace> Clone() const override {
    auto copy = std::make_unique<PidProcessTrace>();
    copy->key = key;
    copy->pid = pid;
    return copy;
  }
};

template <typename T>
std::unique_ptr<T> Make(const std::string& key) {
  auto trace = std::make_unique<T>();
  trace->key = key;
  return trace;
}

std::unique_ptr<PidProcessTrace> Process(const std::string& key, std::uint32_t pid) {
  auto trace = Make<PidProcessTrace>(key);
  trace->pid = pid;
  return trace;
}

// An archive member as a scan leaves it (keyed by its container's path) or as a document
// gives it back (no key until asked).
std::unique_ptr<ArchiveFileTrace> Member(const std::string& container, const std::string& member, bool scanned) {
  auto trace = std::make_unique<ArchiveFileTrace>();
  trace->arcPath = container;
  trace->arcMember = member;
  trace->arcType = 3;
  if (scanned) trace->key = container;
  return trace;
}

// Kind and display text of each trace of an entry, in the set's order.
std::vector<std::pair<std::uint32_t, std::string>> Listed(const ThreatTraces& entry) {
  std::vector<std::pair<std::uint32_t, std::string>> out;
  for (const auto& trace : entry.GetTraces()) {
    std::string text;
    trace->BuildTraceKey(text);
    out.emplace_back(trace->GetTraceType(), text);
  }
  return out;
}

class DetectedThreatsTest : public CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_TRUE(OpenCore());
    scanner_.threatSink = &threats_;
    scanner_.detectedThreats = &threats_;
    scanner_.scanningUtils = &scanning_;
    scanner_.scannerStats = &stats_;
  }
  void TearDown() override {
    threats_.Clear();
    utils_.Dispose();
    CoreFixture::TearDown();
  }
  // The engine utilities over the machine as it stands now (the folder walk needs them).
  void StartUtilities() {
    MakeProfileFolders();
    ASSERT_TRUE(sd_.Initialize());
    ASSERT_TRUE(utils_.Create(&sd_));
    ASSERT_TRUE(scanning_.Create(&utils_, &options_));
  }
  void StartWithoutMachine() { ASSERT_TRUE(scanning_.Create(&utils_, &options_)); }

  bool Add(std::uint32_t threatId, Trace& trace, bool* present = nullptr, Trace** clone = nullptr) {
    const TraceAddition added = threats_.AddThreatTrace(threatId, &trace, &scanner_, &TraceFoundCallback);
    if (present != nullptr) *present = added.alreadyPresent;
    if (clone != nullptr && added.clone != nullptr) *clone = added.clone;
    return added.added;
  }
  const ThreatTraces& Entry(std::uint32_t key) const { return *threats_.GetThreats().at(key); }

  SystemData sd_;
  DuviroDigineUtils utils_;
  FakeScanOptions options_;
  ScanningUtils scanning_;
  ScannerStatsSummary stats_;
  TestScanner scanner_;
  DetectedThreats threats_;
};

TEST_F(DetectedThreatsTest, SameKeyInAnotherCaseIsAlreadyPresent) {
  StartWithoutMachine();
  auto first = Make<FileTrace>("C:\\Bad\\a.exe");
  Trace* clone = nullptr;
  bool present = true;
  ASSERT_TRUE(Add(kHashedThreat, *first, &present, &clone));
  EXPECT_FALSE(present);
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone, first.get());  // the collection owns a copy
  EXPECT_EQ(clone->GetTraceKey(), "C:\\Bad\\a.exe");

  auto again = Make<FileTrace>("c:\\bad\\A.EXE");
  EXPECT_FALSE(Add(kHashedThreat, *again, &present));
  EXPECT_TRUE(present);

  const ThreatTraces& entry = Entry(kHashedThreat);
  EXPECT_EQ(entry.GetTraces().size(), 1u);
  EXPECT_EQ(entry.GetThreatData().name, "Trojan.Hashed");  // the description came with it
  EXPECT_EQ(stats_.GetThreatsFound(), 1u);
  EXPECT_EQ(stats_.GetTracesFound(trace_kinds::kFile.counterIndex), 1u);  // only the stored one counted
}

TEST_F(DetectedThreatsTest, TracesOfOneThreatKeepTheirOrder) {
  StartWithoutMachine();
  std::vector<std::unique_ptr<Trace>> offered;
  offered.push_back(Make<CookieTrace>("C:\\Cookies\\a.txt"));
  offered.push_back(Make<FileTrace>("C:\\b.exe"));
  offered.push_back(Make<FileTrace>("C:\\a.exe"));
  offered.push_back(Process("C:\\A.EXE", 7));
  offered.push_back(Make<FileTrace>("C:\\z.exe:hidden"));
  offered.push_back(Make<FileTrace>("C:\\a.exe:stream"));
  offered.push_back(Make<FileTrace>("a:b"));  // no backslash: no stream part
  // A hook is cloned from its walk record, so it is filled as a walk fills it.
  RootkitHookItem item{};
  item.targetModulePath = u"\\SystemRoot\\system32\\ntoskrnl.exe";
  item.targetFunctionName = "NtOpenProcess";
  item.rootkitModulePath = u"C:\\Windows\\hide.sys";
  auto hook = std::make_unique<HookSSDTTrace>();
  ASSERT_TRUE(hook->Init(QDRE_ITEM_HOOK_SSDT, &item));
  offered.push_back(std::move(hook));
  for (auto& trace : offered) ASSERT_TRUE(Add(kPatternThreat, *trace)) << trace->GetTraceKey();

  // Hooks first, cookies last; among files and processes streams first, then the path,
  // and for one path the process before the file.
  EXPECT_THAT(Listed(Entry(kPatternThreat)),
              ElementsAre(std::pair<std::uint32_t, std::string>{23, "ntoskrnl.exe!NtOpenProcess[hide.sys]"},
                          std::pair<std::uint32_t, std::string>{4, "C:\\a.exe:stream"},
                          std::pair<std::uint32_t, std::string>{4, "C:\\z.exe:hidden"},
                          std::pair<std::uint32_t, std::string>{4, "a:b"},
                          std::pair<std::uint32_t, std::string>{2, "C:\\A.EXE (7)"},
                          std::pair<std::uint32_t, std::string>{4, "C:\\a.exe"},
                          std::pair<std::uint32_t, std::string>{4, "C:\\b.exe"},
                          std::pair<std::uint32_t, std::string>{1, "C:\\Cookies\\a.txt"}));
}

TEST_F(DetectedThreatsTest, FileAndTheProcessRunningItAreBothKept) {
  StartWithoutMachine();
  auto file = Make<FileTrace>("C:\\Bad\\run.exe");
  auto process = Process("c:\\bad\\RUN.EXE", 12);
  auto otherInstance = Process("C:\\Bad\\run.exe", 13);
  auto sameInstance = Process("C:\\BAD\\run.exe", 12);
  bool present = false;
  EXPECT_TRUE(Add(kHashedThreat, *file, &present));
  EXPECT_TRUE(Add(kHashedThreat, *process, &present));
  EXPECT_FALSE(present);
  EXPECT_TRUE(Add(kHashedThreat, *otherInstance, &present));  // another process of the same image
  EXPECT_FALSE(Add(kHashedThreat, *sameInstance, &present));  // the same process again
  EXPECT_TRUE(present);
  EXPECT_THAT(Listed(Entry(kHashedThreat)),
              ElementsAre(std::pair<std::uint32_t, std::string>{2, "c:\\bad\\RUN.EXE (12)"},
                          std::pair<std::uint32_t, std::string>{2, "C:\\Bad\\run.exe (13)"},
                          std::pair<std::uint32_t, std::string>{4, "C:\\Bad\\run.exe"}));
}

std::unique_ptr<ModuleTrace> Module(std::uint32_t pid, const char* owner, const char* path) {
  auto trace = std::make_unique<ModuleTrace>();
  EXPECT_TRUE(trace->Init({.processId = pid, .processPath = owner, .modulePath = path}));
  return trace;
}

// The scanner's own process trace, whose display text leads with the process id.
std::unique_ptr<ProcessTrace> RunningProcess(const std::string& path, std::uint32_t pid) {
  auto trace = Make<ProcessTrace>(path);
  trace->processId = pid;
  return trace;
}

// Traces of one kind are ordered by their display texts, whatever their keys; processes
// share the file group and are ordered by path there.
TEST(TraceSorterTest, OneKindIsOrderedByItsDisplayTextProcessesByPath) {
  struct Case {
    const char* what;
    std::unique_ptr<Trace> first;
    std::unique_ptr<Trace> second;
  };
  Case cases[] = {
      {"module of process 3 before process 4's, whatever the module paths", Module(3, "C:\\o.exe", "C:\\b.dll"),
       Module(4, "C:\\o.exe", "C:\\a.dll")},
      {"processes by path, not by the id their text leads with", RunningProcess("C:\\a.exe", 9),
       RunningProcess("C:\\b.exe", 1)},
      {"one path's processes by their text", RunningProcess("C:\\a.exe", 12), RunningProcess("C:\\a.exe", 7)},
  };
  const TraceSorter sorter;
  for (const Case& c : cases) {
    EXPECT_TRUE(sorter.Before(*c.first, *c.second)) << c.what;
    EXPECT_FALSE(sorter.Before(*c.second, *c.first)) << c.what;
  }
  // Two hooks showing the same text are one entry, even when they name other modules to clean.
  RootkitHookItem item{};
  item.targetModulePath = u"\\SystemRoot\\system32\\ntoskrnl.exe";
  item.targetFunctionName = "NtOpenProcess";
  HookSSDTTrace hook;
  ASSERT_TRUE(hook.Init(QDRE_ITEM_HOOK_SSDT, &item));
  std::unique_ptr<Trace> other = hook.Clone();
  hook.key = "C:\\one.sys";
  other->key = "C:\\two.sys";
  EXPECT_TRUE(sorter.Equivalent(hook, *other));
}

// The order must be a strict weak ordering over any mix, or an ordered set misbehaves.
TEST(TraceSorterTest, IsAStrictWeakOrdering) {
  std::vector<std::unique_ptr<Trace>> traces;
  traces.push_back(Make<FileTrace>("C:\\a.exe"));
  traces.push_back(Make<FileTrace>("c:\\A.EXE"));
  traces.push_back(Make<FileTrace>("C:\\a.exe:s"));
  traces.push_back(Make<FileTrace>("C:\\b.exe"));
  traces.push_back(Process("C:\\a.exe", 1));
  traces.push_back(Process("C:\\A.exe", 2));
  traces.push_back(Process("C:\\b.exe", 1));
  traces.push_back(Process("C:\\a.exe:s", 3));
  traces.push_back(Make<RegistryTrace>("HKLM\\SOFTWARE\\X"));
  traces.push_back(Make<FolderTrace>("C:\\a.exe"));
  traces.push_back(Make<CookieTrace>("c:\\a.exe"));
  traces.push_back(Member("C:\\a.zip", "x.exe", true));
  traces.push_back(Member("C:\\A.ZIP", "X.EXE", false));
  traces.push_back(Member("C:\\a.zip", "y.exe", true));
  traces.push_back(Member("C:\\a.zip|x", "y.exe", false));
  traces.push_back(Member("C:\\a.zip", "x|y.exe", true));
  traces.push_back(RunningProcess("C:\\a.exe", 9));
  traces.push_back(RunningProcess("C:\\c.exe", 1));
  traces.push_back(Module(3, "C:\\o.exe", "C:\\b.dll"));
  traces.push_back(Module(4, "C:\\o.exe", "C:\\a.dll"));
  const TraceSorter sorter;
  for (const auto& a : traces) {
    EXPECT_FALSE(sorter.Before(*a, *a));
    for (const auto& b : traces) {
      EXPECT_FALSE(sorter.Before(*a, *b) && sorter.Before(*b, *a));
      for (const auto& c : traces) {
        EXPECT_FALSE(sorter.Before(*a, *b) && sorter.Before(*b, *c) && !sorter.Before(*a, *c));
        EXPECT_FALSE(sorter.Equivalent(*a, *b) && sorter.Equivalent(*b, *c) && !sorter.Equivalent(*a, *c));
      }
    }
  }
  // The "already present" test between a file and a process is explicit: never the same.
  EXPECT_TRUE(sorter.Equivalent(*traces[0], *traces[1]));
  EXPECT_FALSE(sorter.Equivalent(*traces[0], *traces[4]));
  EXPECT_FALSE(sorter.Equivalent(*traces[4], *traces[5]));
  // Archive members are one entry by container and member, whether a scan or a document
  // made them; the joined text decides, wherever the bar falls.
  EXPECT_TRUE(sorter.Equivalent(*traces[11], *traces[12]));
  EXPECT_FALSE(sorter.Equivalent(*traces[11], *traces[13]));
  EXPECT_TRUE(sorter.Equivalent(*traces[14], *traces[15]));
  EXPECT_TRUE(traces[12]->key.empty());  // comparing never fills a read member's key
}

// The reader's source entry of the bulk threat.
void MakeBulkSource(ThreatTraces& source) {
  ThreatData data;
  data.threatId = kBulkThreatId;
  data.name = "Bulk";
  source.Create2(kBulkThreatId, data);
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Traces offered in any order, some again in another case, come out as an ordered set
// gives them, and each lookup answers the same, before and after the set is walked.
TEST(TraceSetTest, AnyInsertionOrderGivesTheSortedSetOfDistinctTraces) {
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) keys.push_back("C:\\Dir" + std::to_string(i % 7) + "\\f" + std::to_string(i) + ".exe");
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    std::vector<std::string> offered = keys;
    std::mt19937 order(seed);
    std::shuffle(offered.begin(), offered.end(), order);
    // Every tenth key offered again, upper-cased, anywhere: whichever comes second is
    // already held.
    for (std::size_t i = 0; i < keys.size(); i += 10) {
      offered.insert(offered.begin() + static_cast<std::ptrdiff_t>(order() % offered.size()), Upper(keys[i]));
    }
    TraceSet set;
    std::size_t refused = 0;
    for (const std::string& key : offered) {
      TracePtr trace(Make<FileTrace>(key));
      Trace* const offeredTrace = trace.get();
      Trace* const stored = set.Insert(std::move(trace));
      if (stored == nullptr) {
        ++refused;
        EXPECT_EQ(trace.get(), offeredTrace);  // a refused trace stays the caller's
      } else {
        EXPECT_EQ(stored, offeredTrace);
      }
    }
    EXPECT_EQ(refused, keys.size() / 10) << seed;
    ASSERT_EQ(set.size(), keys.size());
    for (const std::string& key : keys) {
      const auto probe = Make<FileTrace>(key);
      const Trace* found = set.Find(*probe);
      ASSERT_NE(found, nullptr) << key;
      EXPECT_TRUE(TraceSorter().Equivalent(*found, *probe));
    }
    EXPECT_EQ(set.Find(*Make<FileTrace>("C:\\Dir9\\none.exe")), nullptr);

    std::vector<std::unique_ptr<Trace>> expected;
    for (const std::string& key : keys) expected.push_back(Make<FileTrace>(key));
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return TraceSorter().Before(*a, *b); });
    std::vector<std::string> walked;
    for (const auto& trace : set) walked.push_back(Upper(trace->key));
    std::vector<std::string> sorted;
    for (const auto& trace : expected) sorted.push_back(Upper(trace->key));
    EXPECT_EQ(walked, sorted) << seed;

    // Dropping keeps the order of the rest.
    set.EraseIf([](Trace& trace) { return Upper(trace.key).find("DIR3") != std::string::npos; });
    std::erase_if(sorted, [](const std::string& key) { return key.find("DIR3") != std::string::npos; });
    walked.clear();
    for (const auto& trace : set) walked.push_back(Upper(trace->key));
    EXPECT_EQ(walked, sorted);
  }
}

// Readers of one set at once: the first walk or lookup of a set with traces waiting merges
// them, and every reader sees the whole ordered set (a race here is ThreadSanitizer's).
TEST(TraceSetTest, ReadersOfOneSetAtOnceEachSeeItWhole) {
  for (int round = 0; round < 20; ++round) {
    TraceSet set;
    std::vector<std::string> keys;
    for (int i = 10; i > 0; --i) {
      keys.push_back("C:\\F" + std::to_string(i) + ".EXE");
      ASSERT_NE(set.Insert(TracePtr(Make<FileTrace>(keys.back()))), nullptr);
    }
    std::sort(keys.begin(), keys.end());
    const TraceSet& shared = set;
    std::vector<std::vector<std::string>> seen(4);
    std::vector<std::thread> readers;
    for (std::size_t r = 0; r < seen.size(); ++r) {
      readers.emplace_back([&, r] {
        if (r % 2 == 0) {
          EXPECT_NE(shared.Find(*Make<FileTrace>(keys[r])), nullptr);
        }
        for (const auto& trace : shared) seen[r].push_back(Upper(trace->key));
        EXPECT_EQ(shared.size(), keys.size());
      });
    }
    for (std::thread& reader : readers) reader.join();
    for (const auto& walked : seen) EXPECT_EQ(walked, keys) << round;
  }
}

// Traces read into an arena stay usable in their entries after the reader, the arena's
// first owner and the collection they were read into are gone (the entries handed on,
// as a host's results are); room given back at once is reused.
TEST(TraceArenaTest, EntriesKeepTheirArenaAndDroppedTracesGiveRoomBack) {
  ThreatTraces source;
  MakeBulkSource(source);
  DetectedThreats::ThreatMap kept;
  {
    DetectedThreats threats;
    auto arena = std::make_shared<TraceArena>();
    for (int i = 0; i < 200; ++i) {
      TracePtr trace = MakeTraceIn<FolderTrace>(*arena);
      trace->key = "C:\\Folder\\with a name too long to be held inline " + std::to_string(i);
      ASSERT_TRUE(threats.AddThreatTrace2(&source, {std::move(trace), arena}, i % 50 == 0));
    }
    // The same folder again is dropped, and the next trace takes its room.
    TracePtr again = MakeTraceIn<FolderTrace>(*arena);
    const void* room = again.get();
    again->key = "C:\\FOLDER\\WITH A NAME TOO LONG TO BE HELD INLINE 199";
    EXPECT_FALSE(threats.AddThreatTrace2(&source, {std::move(again), arena}, false));
    TracePtr next = MakeTraceIn<CookieTrace>(*arena);
    EXPECT_EQ(static_cast<const void*>(next.get()), room);
    next.reset();
    kept.swap(threats.GetThreats());
  }
  ASSERT_EQ(kept.size(), 4u);
  std::size_t traces = 0;
  for (const auto& [key, entry] : kept) {
    for (const auto& trace : entry->GetTraces()) {
      EXPECT_EQ(trace->key.rfind("C:\\Folder\\", 0), 0u);
      ++traces;
    }
  }
  EXPECT_EQ(traces, 200u);
  kept.erase(kept.begin());  // one entry released before the others
  EXPECT_EQ(kept.begin()->second->GetTraces().size(), 50u);
}

TEST_F(DetectedThreatsTest, BulkTracesEachOpenAnEntryAndDerivativesJoinTheLast) {
  StartWithoutMachine();
  auto a = Make<FileTrace>("C:\\1.exe");
  auto b = Make<FileTrace>("C:\\2.exe");
  auto c = Make<FileTrace>("C:\\3.exe");
  ASSERT_TRUE(Add(kBulkThreatId, *a));
  ASSERT_TRUE(Add(kBulkThreatId, *b));
  ASSERT_TRUE(Add(kBulkThreatId, *c));
  auto derived = Make<FolderTrace>("C:\\3");
  derived->isDerived = true;
  ASSERT_TRUE(Add(kBulkThreatId, *derived));

  std::vector<std::uint32_t> keys;
  for (const auto& [key, entry] : threats_.GetThreats()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre(0x8000000u, 0x8000001u, 0x8000002u));
  EXPECT_EQ(Entry(0x8000002).GetTraces().size(), 2u);
  EXPECT_EQ(Entry(0x8000000).GetThreatData().threatId, kBulkThreatId);
  EXPECT_EQ(stats_.GetThreatsFound(), 3u);

  // One already held by any bulk entry: accepted, nothing changes.
  auto again = Make<FileTrace>("c:\\1.EXE");
  EXPECT_TRUE(Add(kBulkThreatId, *again));
  EXPECT_EQ(threats_.GetThreats().size(), 3u);
  EXPECT_EQ(threats_.GetNextBulkKey(), 0x8000003u);
  EXPECT_EQ(Entry(0x8000000).GetTraces().size(), 1u);
}

// A derivative with no bulk entry to join opens one instead of landing below the bulk keys.
TEST_F(DetectedThreatsTest, BulkDerivativeWithoutEntryOpensOne) {
  StartWithoutMachine();
  auto derived = Make<FolderTrace>("C:\\lonely");
  derived->isDerived = true;
  ASSERT_TRUE(Add(kBulkThreatId, *derived));
  ASSERT_EQ(threats_.GetThreats().size(), 1u);
  EXPECT_EQ(threats_.GetThreats().begin()->first, kFirstBulkKey);
}

TEST_F(DetectedThreatsTest, RefusedThreatsMakeNoEntry) {
  StartWithoutMachine();
  options_.ignored.insert(kHashedThreat);
  auto ignored = Make<FileTrace>("C:\\ignored.exe");
  EXPECT_FALSE(Add(kHashedThreat, *ignored));
  EXPECT_EQ(stats_.GetThreatsIgnored(), 1u);

  auto unknown = Make<FileTrace>("C:\\unknown.exe");
  EXPECT_FALSE(Add(999999, *unknown));  // not in the definitions
  EXPECT_EQ(stats_.GetThreatsIgnored(), 1u);

  options_.lowRisk = false;
  options_.ignored.clear();
  auto lowRisk = Make<FileTrace>("C:\\lowrisk.exe");
  EXPECT_FALSE(Add(kHashedThreat, *lowRisk));  // optionalScan 1 while low-risk detection is off

  auto keyless = Make<FileTrace>("");
  EXPECT_FALSE(Add(kPatternThreat, *keyless));
  EXPECT_TRUE(threats_.GetThreats().empty() || threats_.GetThreats().at(kPatternThreat)->GetTraces().empty());

  TestScanner bare;  // no scanning utilities: nothing can filter
  auto orphan = Make<FileTrace>("C:\\orphan.exe");
  EXPECT_FALSE(threats_.AddThreatTrace(kPatternThreat, orphan.get(), &bare, nullptr).added);
  EXPECT_FALSE(threats_.AddThreatTrace(kPatternThreat, nullptr, &scanner_, nullptr).added);
}

TEST_F(DetectedThreatsTest, DetectedFolderCollectsItsContentsWhenDerivativesAreScanned) {
  WriteHostFile("C:\\Bad\\a.txt", "a");
  WriteHostFile("C:\\Bad\\Sub\\b.txt", "b");
  StartUtilities();
  struct Case {
    bool derivatives;
    std::size_t traces;
  };
  for (const Case& c : {Case{false, 1}, Case{true, 4}}) {
    threats_.Clear();
    options_.on.clear();
    if (c.derivatives) options_.on.insert(kOptScanDerivatives);
    FolderTrace folder;
    folder.Init("C:\\Bad");
    ASSERT_TRUE(threats_.AddThreatTrace(kPatternThreat, folder, &scanner_));
    const ThreatTraces& entry = Entry(kPatternThreat);
    EXPECT_EQ(entry.GetTraces().size(), c.traces) << c.derivatives;
  }
}

TEST_F(DetectedThreatsTest, FileInfectorAdvisesCleaningAndActionFallsBackOnce) {
  StartWithoutMachine();
  auto infector = Make<FileTrace>("C:\\host.exe");
  infector->isFileInfector = true;
  ASSERT_TRUE(Add(kOffsetThreat, *infector));
  EXPECT_EQ(Entry(kOffsetThreat).GetThreatData().adviseType, 6);

  ThreatTraces entry;
  ThreatData data;
  data.threatId = 5;
  data.adviseType = -1;
  entry.Create2(5, data);
  EXPECT_EQ(entry.GetActionRequested(), 3);
  entry.GetThreatData().adviseType = 1;
  EXPECT_EQ(entry.GetActionRequested(), 3);
  EXPECT_EQ(entry.GetRequestedAction(), -1);

  auto wrongId = Make<FileTrace>("C:\\x.exe");
  EXPECT_FALSE(entry.AddTrace2(6, wrongId.get(), nullptr, nullptr));
}

TEST_F(DetectedThreatsTest, IndexVersionIsFetchedOnce) {
  CountEvents();
  threats_.SetIdxVersion();
  threats_.SetIdxVersion();
  EXPECT_EQ(EventCount(LURCA_EV_GET_IDX_VERSION), 1);
  EXPECT_EQ(threats_.GetIdxVersion(), "100");
  threats_.Clear();
  EXPECT_TRUE(threats_.GetIdxVersion().empty());
  EXPECT_EQ(threats_.GetNextBulkKey(), kFirstBulkKey);
}

// A host's document is checked against what the scan found: an archive member it names
// is the member the scan found, though the scan keyed it by its container's path.
TEST(KeepOnlyFoundTest, ADocumentsArchiveMemberIsTheOneTheScanFound) {
  ThreatTraces source;
  ThreatData data;
  data.threatId = 7;
  source.Create2(7, data);
  DetectedThreats scanned;
  ASSERT_TRUE(scanned.AddThreatTrace2(&source, Member("C:\\a.zip", "x.exe", true).get(), false));
  DetectedThreats read;
  ASSERT_TRUE(read.AddThreatTrace2(&source, Member("C:\\a.zip", "x.exe", false).get(), false));
  ASSERT_TRUE(read.AddThreatTrace2(&source, Member("C:\\a.zip", "other.exe", false).get(), false));
  read.KeepOnlyFound(scanned.GetThreats());
  const ThreatTraces& entry = *read.GetThreats().at(7);
  ASSERT_EQ(entry.GetTraces().size(), 1u);
  const auto& kept = static_cast<const ArchiveFileTrace&>(**entry.GetTraces().begin());
  EXPECT_EQ(kept.arcMember, "x.exe");
  EXPECT_EQ(kept.key, "C:\\a.zip");  // the scan's record taken
}

TEST_F(DetectedThreatsTest, ReaderFormOpensBulkEntriesOnRequest) {
  ThreatTraces source;
  MakeBulkSource(source);
  source.SetActionRequested(4);
  auto a = Make<FileTrace>("C:\\1.exe");
  auto b = Make<FileTrace>("C:\\2.exe");
  auto c = Make<FileTrace>("C:\\3.exe");
  EXPECT_TRUE(threats_.AddThreatTrace2(&source, a.get(), true));
  EXPECT_TRUE(threats_.AddThreatTrace2(&source, b.get(), false));
  EXPECT_TRUE(threats_.AddThreatTrace2(&source, c.get(), true));
  ASSERT_EQ(threats_.GetThreats().size(), 2u);
  EXPECT_EQ(Entry(0x8000000).GetTraces().size(), 2u);
  EXPECT_EQ(Entry(0x8000001).GetRequestedAction(), 4);
  EXPECT_EQ(stats_.GetThreatsFound(), 0u);  // no statistics on this path
}

}  // namespace
