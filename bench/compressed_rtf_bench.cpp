// Decompressing a 1 MB rich-text body (from the test compressor) with docsplit's decoder,
// beside libytnef's DecompressRTF on the same body in the same run; the outputs must be
// equal. The body never refers to the dictionary's preset text, whose line end libytnef
// keeps differently.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <ytnef.h>
}

#include "RtfCompressor.h"
#include "plugins/docsplit/CompressedRtf.h"

namespace {

const std::string& Body() {
  static const std::string body = [] {
    std::string raw = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\pard\\f0\\fs20 ";
    unsigned seed = 12345;
    while (raw.size() < (1u << 20)) {
      seed = seed * 1103515245u + 12345u;
      raw += "Paragraph " + std::to_string(seed % 1000) + " of the message, with text that repeats often.\\par\r\n";
      if (seed % 7 == 0) raw += "{\\b bold " + std::to_string(seed) + "}";
    }
    raw.resize(1u << 20);
    return docsplit::testkit::CompressRtf(raw, false);
  }();
  return body;
}

std::vector<std::uint8_t> Ours() {
  std::vector<std::uint8_t> out;
  docsplit::DecompressRtf(reinterpret_cast<const std::uint8_t*>(Body().data()), Body().size(), out);
  return out;
}

std::vector<std::uint8_t> Theirs() {
  variableLength v;
  std::vector<std::uint8_t> input(Body().begin(), Body().end());
  v.data = input.data();
  v.size = static_cast<int>(input.size());
  int size = 0;
  BYTE* out = DecompressRTF(&v, &size);
  std::vector<std::uint8_t> result(out, out + (out != nullptr ? size : 0));
  std::free(out);
  return result;
}

void BM_Docsplit(benchmark::State& state) {
  if (Ours() != Theirs()) {
    state.SkipWithError("the two decoders disagree");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Ours());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}

void BM_LibYtnef(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Theirs());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}

}  // namespace

BENCHMARK(BM_Docsplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibYtnef)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
