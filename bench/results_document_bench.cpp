// The results document of 100,000 traces: written, read back, and beside it pugixml alone
// parsing the same text and the same traces made and stored without any XML. Peak heap and allocations come from one counted pass before the
// timed loop, by an allocator that sees both operator new and pugixml's own allocations.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/results/tests/ResultsContext.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/CookieTrace.h"
#include "engine/threat/FolderTrace.h"
#include "engine/threat/TraceArena.h"

namespace {

// Counting is on only inside a PeakScope: the timed loops run without the counter's own
// cost, which would weigh on the reader's many allocations and hardly on pugixml's few.
std::atomic<bool> gCounting{false};
std::atomic<std::int64_t> gLive{0};
std::atomic<std::int64_t> gPeak{0};
std::atomic<std::int64_t> gAllocations{0};

void Count(void* p) {
  if (p == nullptr || !gCounting.load(std::memory_order_relaxed)) return;
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t live = gLive.fetch_add(size) + size;
  std::int64_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
}
void Uncount(void* p) {
  if (p != nullptr && gCounting.load(std::memory_order_relaxed)) {
    gLive.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  }
}
void* CountedMalloc(std::size_t size) {
  void* p = std::malloc(size);
  Count(p);
  return p;
}
// The replaced operator new allocates with malloc, so free is its match; g++ cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void CountedFree(void* p) {
  Uncount(p);
  std::free(p);
}
#pragma GCC diagnostic pop

// Peak heap above what was live when the measurement started, and the allocations made
// since. Only what is allocated and freed inside the scope is seen.
struct PeakScope {
  std::int64_t base = gLive.load();
  std::int64_t allocationsBase = gAllocations.load();
  PeakScope() {
    gPeak.store(base);
    gCounting.store(true);
  }
  ~PeakScope() { gCounting.store(false); }
  PeakScope(const PeakScope&) = delete;
  PeakScope& operator=(const PeakScope&) = delete;
  double Peak() const { return static_cast<double>(gPeak.load() - base); }
  double Allocations() const { return static_cast<double>(gAllocations.load() - allocationsBase); }
};

constexpr int kTraces = 100000;
constexpr int kTracesPerThreat = 100;

// 1,000 threats of 100 traces each: folders, cookies and archive members.
void Fill(DetectedThreats& threats) {
  for (int t = 0; t < kTraces / kTracesPerThreat; ++t) {
    ThreatTraces source;
    ThreatData& data = source.GetThreatData();
    data.threatId = 1000 + static_cast<std::uint32_t>(t);
    data.name = "Trojan.Sample" + std::to_string(t);
    data.category = "Trojan";
    data.description = "A threat of the benchmark.";
    for (int i = 0; i < kTracesPerThreat; ++i) {
      const std::string tail = std::to_string(t) + "\\item" + std::to_string(i);
      FolderTrace folder;
      CookieTrace cookie;
      ArchiveFileTrace archive;
      Trace* trace = nullptr;
      switch (i % 3) {
        case 0:
          folder.key = "C:\\Program Files\\Evil" + tail;
          trace = &folder;
          break;
        case 1:
          cookie.key = "C:\\Users\\Owner\\Cookies\\owner@evil" + tail + ".txt";
          trace = &cookie;
          break;
        default:
          archive.arcPath = "C:\\Downloads\\pack" + tail + ".zip";
          archive.arcMember = "setup\\evil.exe";
          archive.arcType = 3;
          archive.md5 = "0123456789ABCDEF0123456789ABCDEF";
          trace = &archive;
      }
      threats.AddThreatTrace2(&source, trace, i == 0);
    }
  }
}

const std::string& Document() {
  static const std::string text = [] {
    ResultsContext context;
    Fill(context.threats);
    const char* written = context.results.ToXML();
    return std::string(written != nullptr ? written : "");
  }();
  return text;
}

void Setup() {
  static const bool once = [] {
    // No host logger and no debug switches: the engine's default, where log lines cost
    // only their level test.
    pugi::set_memory_management_functions(&CountedMalloc, &CountedFree);
    return true;
  }();
  static_cast<void>(once);
}

void BM_WriteResults(benchmark::State& state) {
  Setup();
  ResultsContext context;
  Fill(context.threats);
  double peak = 0;
  {
    context.results.Cleanup();
    const PeakScope scope;
    if (context.results.ToXML() == nullptr) state.SkipWithError("ToXML failed");
    peak = scope.Peak();
  }
  for (auto _ : state) {
    context.results.Cleanup();
    const char* text = context.results.ToXML();
    benchmark::DoNotOptimize(text);
    if (text == nullptr) state.SkipWithError("ToXML failed");
  }
  state.counters["traces"] = kTraces;
  state.counters["bytes"] = static_cast<double>(Document().size());
  state.counters["peak_heap_MiB"] = peak / (1 << 20);
}

// The floor under any reader of this design: the same traces made in an arena from values
// already in memory, stored under their threats in the document's order, and released,
// with no XML at all.
struct TraceValues {
  std::uint32_t threatId;
  int kind;
  std::string path;
  std::string member;
  std::string md5;
};

const std::vector<TraceValues>& ValuesInDocumentOrder() {
  static const std::vector<TraceValues> values = [] {
    std::vector<TraceValues> all;
    ResultsContext context;
    context.results.ToXML(Document().c_str());
    for (const auto& [key, threat] : context.threats.GetThreats()) {
      for (const TracePtr& trace : threat->GetTraces()) {
        const std::uint32_t id = threat->GetThreatData().threatId;
        if (const auto* archive = dynamic_cast<const ArchiveFileTrace*>(trace.get())) {
          all.push_back({id, 18, archive->arcPath, archive->arcMember, archive->md5});
        } else if (dynamic_cast<const CookieTrace*>(trace.get()) != nullptr) {
          all.push_back({id, 1, trace->key, {}, {}});
        } else {
          all.push_back({id, 5, trace->key, {}, {}});
        }
      }
    }
    return all;
  }();
  return values;
}

void BM_TracesWithoutXml(benchmark::State& state) {
  Setup();
  const std::vector<TraceValues>& values = ValuesInDocumentOrder();
  for (auto _ : state) {
    ResultsContext context;
    const auto arena = std::make_shared<TraceArena>();
    ThreatTraces source;
    bool first = true;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const TraceValues& value = values[i];
      if (i == 0 || values[i - 1].threatId != value.threatId) {
        source.GetThreatData().threatId = value.threatId;
        first = true;
      }
      TracePtr trace;
      if (value.kind == 18) {
        trace = MakeTraceIn<ArchiveFileTrace>(*arena);
        auto& archive = static_cast<ArchiveFileTrace&>(*trace);
        archive.arcPath.assign(value.path.c_str());
        archive.arcMember.assign(value.member.c_str());
        archive.md5.assign(value.md5.c_str());
        archive.arcType = 3;
      } else {
        trace = value.kind == 1 ? MakeTraceIn<CookieTrace>(*arena) : MakeTraceIn<FolderTrace>(*arena);
        trace->key.assign(value.path.c_str());
      }
      context.threats.AddThreatTrace2(&source, {std::move(trace), arena}, first);
      first = false;
    }
    benchmark::DoNotOptimize(context.threats.GetThreats().size());
  }
  state.counters["traces"] = static_cast<double>(values.size());
}

// One read: the text into a fresh context, and the context released, as a process that
// reads one document does. False when the document is refused.
bool ReadOnce(const std::string& text, std::size_t& threats) {
  ResultsContext context;
  const bool read = context.results.ToXML(text.c_str());
  threats = context.threats.GetThreats().size();
  return read;
}

void BM_ReadResults(benchmark::State& state) {
  Setup();
  const std::string& text = Document();
  std::size_t threats = 0;
  double peak = 0;
  double allocations = 0;
  {
    const PeakScope scope;
    {
      ResultsContext context;
      if (!context.results.ToXML(text.c_str())) state.SkipWithError("reading failed");
      threats = context.threats.GetThreats().size();
      peak = scope.Peak();
    }
    allocations = scope.Allocations();
  }
  for (auto _ : state) {
    if (!ReadOnce(text, threats)) state.SkipWithError("reading failed");
  }
  state.counters["threats"] = static_cast<double>(threats);
  state.counters["peak_heap_MiB"] = peak / (1 << 20);
  state.counters["allocs_per_trace"] = allocations / kTraces;
}

bool ParseOnce(const std::string& text) {
  pugi::xml_document document;
  return static_cast<bool>(document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                                                pugi::encoding_utf8));
}

void BM_PugixmlParseOnly(benchmark::State& state) {
  Setup();
  const std::string& text = Document();
  double peak = 0;
  {
    const PeakScope scope;
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                              pugi::encoding_utf8)) {
      state.SkipWithError("pugixml failed");
    }
    peak = scope.Peak();
  }
  for (auto _ : state) {
    if (!ParseOnce(text)) state.SkipWithError("pugixml failed");
  }
  state.counters["peak_heap_MiB"] = peak / (1 << 20);
}

BENCHMARK(BM_WriteResults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadResults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TracesWithoutXml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t size) {
  void* p = CountedMalloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }

BENCHMARK_MAIN();
