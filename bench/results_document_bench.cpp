// The results document of 100,000 traces: written, read back, and beside it pugixml alone
// parsing the same text. Peak heap per iteration comes from a counting allocator that
// sees both operator new and pugixml's own allocations.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/results/tests/ResultsContext.h"
#include "engine/threat/ArchiveFileTrace.h"
#include "engine/threat/CookieTrace.h"
#include "engine/threat/FolderTrace.h"

namespace {

std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void Count(void* p) {
  if (p == nullptr) return;
  const std::size_t live = gLive.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
}
void Uncount(void* p) {
  if (p != nullptr) gLive.fetch_sub(malloc_usable_size(p));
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

// Peak heap above what was live when the measurement started.
struct PeakScope {
  std::size_t base = gLive.load();
  PeakScope() { gPeak.store(base); }
  double Peak() const { return static_cast<double>(gPeak.load() - base); }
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
  for (auto _ : state) {
    context.results.Cleanup();
    PeakScope scope;
    const char* text = context.results.ToXML();
    benchmark::DoNotOptimize(text);
    peak = std::max(peak, scope.Peak());
    if (text == nullptr) state.SkipWithError("ToXML failed");
  }
  state.counters["traces"] = kTraces;
  state.counters["bytes"] = static_cast<double>(Document().size());
  state.counters["peak_heap_MiB"] = peak / (1 << 20);
}

void BM_ReadResults(benchmark::State& state) {
  Setup();
  const std::string& text = Document();
  double peak = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    PeakScope scope;
    ResultsContext context;
    if (!context.results.ToXML(text.c_str())) state.SkipWithError("reading failed");
    entries = context.threats.GetThreats().size();
    peak = std::max(peak, scope.Peak());
  }
  state.counters["threats"] = static_cast<double>(entries);
  state.counters["peak_heap_MiB"] = peak / (1 << 20);
}

void BM_PugixmlParseOnly(benchmark::State& state) {
  Setup();
  const std::string& text = Document();
  double peak = 0;
  for (auto _ : state) {
    PeakScope scope;
    pugi::xml_document document;
    const pugi::xml_parse_result result =
        document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                             pugi::encoding_utf8);
    if (!result) state.SkipWithError("pugixml failed");
    peak = std::max(peak, scope.Peak());
  }
  state.counters["peak_heap_MiB"] = peak / (1 << 20);
}

BENCHMARK(BM_WriteResults)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadResults)->Unit(benchmark::kMillisecond);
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
