#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/BufferTrace.h"
#include "engine/threat/CookieTrace.h"
#include "engine/threat/FileTrace.h"
#include "engine/threat/FolderTrace.h"
#include "engine/threat/HookTraces.h"
#include "engine/threat/MBRTrace.h"
#include "engine/threat/ModuleTrace.h"
#include "engine/threat/ProcessTrace.h"
#include "engine/threat/RegistryTrace.h"
#include "engine/threat/Scanner.h"
#include "engine/threat/SystemModuleTrace.h"

namespace {

constexpr int kNone = -1;

struct TraceClass {
  const char* name;
  std::function<std::unique_ptr<Trace>()> make;
  std::uint32_t kind;
  std::uint16_t sortOrder;
  int counter;
};

template <typename T>
TraceClass Row(const char* name, std::uint32_t kind, std::uint16_t sortOrder, int counter) {
  return {name, [] { return std::unique_ptr<Trace>(std::make_unique<T>()); }, kind, sortOrder, counter};
}

// The family as the results document and the cleaner know it.
const std::vector<TraceClass>& Family() {
  static const std::vector<TraceClass> family = {
      Row<CookieTrace>("CookieTrace", 1, 21, 3),
      Row<ProcessTrace>("ProcessTrace", 2, 15, 1),
      Row<RegistryTrace>("RegistryTrace", 3, 18, 2),
      Row<FileTrace>("FileTrace", 4, 16, 0),
      Row<FolderTrace>("FolderTrace", 5, 20, 4),
      Row<BufferTrace>("BufferTrace", 16, 17, kNone),
      Row<ArchiveFileTrace>("ArchiveFileTrace", 18, 19, 5),
      Row<ModuleTrace>("ModuleTrace", 19, 13, 6),
      Row<SystemModuleTrace>("SystemModuleTrace", 22, 6, 9),
      Row<HookSSDTTrace>("HookSSDTTrace", 23, 1, 10),
      Row<HookNtDllExportTrace>("HookNtDllExportTrace", 24, 8, 12),
      Row<HookNtOsExportTrace>("HookNtOsExportTrace", 25, 7, 13),
      Row<HookIATTrace>("HookIATTrace", 26, 3, 14),
      Row<HookSysEnterTrace>("HookSysEnterTrace", 27, 4, 15),
      Row<HookDeviceTrace>("HookDeviceTrace", 28, 5, 16),
      Row<HookCodeSectionRing0Trace>("HookCodeSectionRing0Trace", 29, 9, 17),
      Row<HookCodeSectionRing3Trace>("HookCodeSectionRing3Trace", 30, 10, 18),
      Row<HookIDTTrace>("HookIDTTrace", 31, 2, 11),
      Row<MBRTrace>("MBRTrace", 32, 14, 19),
  };
  return family;
}

// The base is abstract; the traces only need its statistics.
struct PlainScanner : Scanner {
  std::int32_t Scan() override { return kScanSuccess; }
  std::string GetName() const override { return "Plain"; }
};

struct StatsScanner {
  ScannerStatsSummary stats;
  PlainScanner scanner;
  StatsScanner() { scanner.scannerStats = &stats; }
};

// Raises the trace's scanned counter twice and its found counter once, then checks that
// exactly that counter moved (or none, for a class without one).
void ExpectCounter(Trace& trace, int counter) {
  StatsScanner owner;
  trace.scanner = &owner.scanner;
  trace.IncScannedCount();
  trace.IncScannedCount();
  trace.IncFoundCount();
  for (std::size_t i = 0; i < kStatsCounterCount; ++i) {
    const bool mine = counter != kNone && i == static_cast<std::size_t>(counter);
    EXPECT_EQ(owner.stats.GetTracesScanned(i), mine ? 2u : 0u) << "counter " << i;
    EXPECT_EQ(owner.stats.GetTracesFound(i), mine ? 1u : 0u) << "counter " << i;
  }
  EXPECT_EQ(trace.GetScannedCount(), counter == kNone ? 0u : 2u);
  EXPECT_EQ(trace.GetFoundCount(), counter == kNone ? 0u : 1u);
  trace.scanner = nullptr;
}

void ExpectBaseDefaults(const Trace& trace) {
  EXPECT_EQ(trace.key, "");
  EXPECT_EQ(trace.data, "");
  EXPECT_FALSE(trace.isDerived);
  EXPECT_EQ(trace.optionalScan, -1);
  EXPECT_EQ(trace.scanner, nullptr);
  EXPECT_EQ(trace.cleaningContext, nullptr);
  EXPECT_EQ(trace.threatId, 0u);
  EXPECT_FALSE(trace.hidden);
  EXPECT_FALSE(trace.isFileInfector);
  EXPECT_EQ(trace.crc8, QdfwCRC8{});
  EXPECT_EQ(trace.md5, "");
  EXPECT_EQ(trace.detectionType, 0u);
}

void Dirty(Trace& trace, Scanner* scanner) {
  trace.key = "C:\\EVIL.EXE";
  trace.data = "payload";
  trace.isDerived = true;
  trace.optionalScan = 1;
  trace.scanner = scanner;
  trace.cleaningContext = reinterpret_cast<Cleaner*>(&trace);
  trace.threatId = 4242;
  trace.hidden = true;
  trace.isFileInfector = true;
  trace.crc8 = QdfwCRC8{0x04030201u, 0x08070605u};
  trace.md5 = "0123456789ABCDEF0123456789ABCDEF";
  trace.detectionType = 11;
}

TEST(TraceFamilyTest, EveryClassAnswersItsKindSortOrderAndCounter) {
  for (const TraceClass& row : Family()) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<Trace> trace = row.make();
    EXPECT_EQ(trace->GetTraceType(), row.kind);
    EXPECT_EQ(trace->GetSortOrder(), row.sortOrder);
    ExpectCounter(*trace, row.counter);
  }
}

// A hook class that does not name its own kind: what HookTrace itself answers.
class BareHookTrace : public HookTrace {
 public:
  std::unique_ptr<Trace> Clone() const override { return std::make_unique<BareHookTrace>(); }
};

TEST(TraceFamilyTest, HookTraceAnswersAsAFileTrace) {
  BareHookTrace trace;
  EXPECT_EQ(trace.GetTraceType(), 4u);
  EXPECT_EQ(trace.GetSortOrder(), 16u);
  ExpectCounter(trace, 0);
}

TEST(TraceFamilyTest, FreshTraceHoldsTheBaseDefaults) {
  for (const TraceClass& row : Family()) {
    SCOPED_TRACE(row.name);
    ExpectBaseDefaults(*row.make());
  }
}

TEST(TraceFamilyTest, ResetRestoresTheDefaultsExceptForMBR) {
  StatsScanner owner;
  for (const TraceClass& row : Family()) {
    SCOPED_TRACE(row.name);
    const std::unique_ptr<Trace> trace = row.make();
    Dirty(*trace, &owner.scanner);
    trace->Reset();
    if (row.kind != 32) {
      ExpectBaseDefaults(*trace);
      continue;
    }
    // The MBR trace resets its own fields only.
    EXPECT_EQ(trace->key, "C:\\EVIL.EXE");
    EXPECT_EQ(trace->threatId, 4242u);
    EXPECT_EQ(trace->scanner, &owner.scanner);
    EXPECT_EQ(trace->optionalScan, 1);
    EXPECT_TRUE(trace->isDerived);
  }
}

// Module, hook and boot-record traces rebuild their clones from the records they keep;
// their own tests cover those clones.
bool ClonesFromItsRecord(std::uint32_t kind) { return kind == 19 || kind == 22 || kind >= 23; }

TEST(TraceFamilyTest, CloneIsTheSameClassWithoutTheBorrowedContext) {
  StatsScanner owner;
  for (const TraceClass& row : Family()) {
    SCOPED_TRACE(row.name);
    if (ClonesFromItsRecord(row.kind)) continue;
    const std::unique_ptr<Trace> trace = row.make();
    Dirty(*trace, &owner.scanner);
    const std::unique_ptr<Trace> copy = trace->Clone();
    ASSERT_NE(copy, nullptr);
    const Trace& original = *trace;
    const Trace& cloned = *copy;
    EXPECT_EQ(typeid(cloned), typeid(original));
    EXPECT_EQ(copy->key, "C:\\EVIL.EXE");
    EXPECT_EQ(copy->data, "payload");
    EXPECT_EQ(copy->scanner, nullptr);
    EXPECT_EQ(copy->cleaningContext, nullptr);
    EXPECT_EQ(copy->threatId, 0u);
    EXPECT_FALSE(copy->isDerived);
  }
}

TEST(TraceFamilyTest, StatisticsWithoutScannerOrStatsAreZeroAndNoOps) {
  PlainScanner withoutStats;
  for (Scanner* scanner : {static_cast<Scanner*>(nullptr), static_cast<Scanner*>(&withoutStats)}) {
    FileTrace trace;
    trace.scanner = scanner;
    trace.IncScannedCount();
    trace.IncFoundCount();
    EXPECT_EQ(trace.GetScannedCount(), 0u);
    EXPECT_EQ(trace.GetFoundCount(), 0u);
  }
}

TEST(TraceFamilyTest, CopyTraceInfoMakesADerivative) {
  StatsScanner owner;
  CookieTrace source;
  Dirty(source, &owner.scanner);

  FileTrace derived;
  derived.key = "C:\\DERIVED.LNK";
  derived.CopyTraceInfo(nullptr);
  EXPECT_FALSE(derived.isDerived);
  EXPECT_EQ(derived.optionalScan, -1);
  EXPECT_EQ(derived.scanner, nullptr);
  EXPECT_EQ(derived.threatId, 0u);
  EXPECT_EQ(derived.key, "C:\\DERIVED.LNK");

  derived.CopyTraceInfo(&source);
  EXPECT_TRUE(derived.isDerived);
  EXPECT_EQ(derived.optionalScan, 1);
  EXPECT_EQ(derived.scanner, &owner.scanner);
  EXPECT_EQ(derived.cleaningContext, source.cleaningContext);
  EXPECT_EQ(derived.threatId, 4242u);
  // The derivative's identity stays its own.
  EXPECT_EQ(derived.key, "C:\\DERIVED.LNK");
  EXPECT_EQ(derived.data, "");
  EXPECT_FALSE(derived.hidden);
  EXPECT_EQ(derived.crc8, QdfwCRC8{});
  EXPECT_EQ(derived.md5, "");
}

TEST(TraceFamilyTest, KeyDataAndDisplayText) {
  CookieTrace cookie;
  cookie.key = "C:\\COOKIES\\AD.TXT";
  cookie.data = "tracker";
  std::string display = "stale";
  cookie.BuildTraceKey(display);
  EXPECT_EQ(display, "C:\\COOKIES\\AD.TXT");
  EXPECT_EQ(cookie.GetTraceKey(), "C:\\COOKIES\\AD.TXT");
  EXPECT_EQ(cookie.GetTraceData(), "tracker");

  // The file classes never expose their second text.
  HookIATTrace hook;
  hook.data = "0102030405060708";
  EXPECT_EQ(hook.GetTraceData(), "");
}

}  // namespace
