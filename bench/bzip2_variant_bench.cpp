// The installers' bzip2 variant through our own decoder, beside libbz2 decoding the
// equivalent published stream in the same run. The data (100 MB of text lines, runs and
// noise) is compressed once by libbz2 at block size 9 and rewritten into the variant by
// the tests' converter, so both decoders see the same blocks.
//
//   Libbz2        BZ2_bzDecompress of the published stream into 32 KiB pieces (the baseline)
//   OwnVariant    DecodeBzip2Variant of the variant stream into 32 KiB pieces
// Counter x_libbz2: OwnVariant's time divided by Libbz2's (goal: at most 2).
#include <benchmark/benchmark.h>
#include <bzlib.h>

#include <chrono>
#include <random>
#include <string>

#include "InstallerKit.h"
#include "plugins/setupunpack/Decoders.h"

namespace {

constexpr std::size_t kSize = 100u * 1000 * 1000;

struct Data {
  std::string standard;
  std::string variant;
  Data() {
    std::mt19937 random(29);
    std::string plain;
    plain.reserve(kSize);
    while (plain.size() < kSize) {
      switch (random() % 8) {
        case 0: plain.append(random() % 200, static_cast<char>('a' + random() % 26)); break;
        case 1:
          for (int i = 0; i < 256; ++i) plain.push_back(static_cast<char>(random()));
          break;
        default:
          plain += "installer data line " + std::to_string(random() % 100000) + " of file " +
                   std::to_string(random() % 50) + "\n";
      }
    }
    plain.resize(kSize);
    standard = nsistest::Bzip2(plain, 9);
    variant = nsistest::ToVariant(standard);
  }
};

const Data& Corpus() {
  static const Data data;
  return data;
}

double gLibbz2Seconds = 0;

struct Discard : setupunpack::ByteSink {
  std::size_t total = 0;
  bool Put(const std::uint8_t*, std::size_t size) override {
    total += size;
    return true;
  }
};

void Libbz2(benchmark::State& state) {
  const Data& data = Corpus();
  static char out[0x8000];
  double seconds = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bz_stream z{};
    BZ2_bzDecompressInit(&z, 0, 0);
    z.next_in = const_cast<char*>(data.standard.data());
    z.avail_in = static_cast<unsigned>(data.standard.size());
    std::size_t total = 0;
    int rc = BZ_OK;
    while (rc == BZ_OK) {
      z.next_out = out;
      z.avail_out = sizeof out;
      rc = BZ2_bzDecompress(&z);
      total += sizeof out - z.avail_out;
    }
    BZ2_bzDecompressEnd(&z);
    if (rc != BZ_STREAM_END || total != kSize) state.SkipWithError("libbz2 failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  gLibbz2Seconds = seconds / static_cast<double>(runs);
  state.SetBytesProcessed(static_cast<std::int64_t>(kSize) * state.iterations());
}

void OwnVariant(benchmark::State& state) {
  const Data& data = Corpus();
  double seconds = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    setupunpack::MemorySource in(data.variant.data(), data.variant.size());
    Discard out;
    if (setupunpack::DecodeBzip2Variant(in, out) != setupunpack::DecodeEnd::kEnd || out.total != kSize)
      state.SkipWithError("variant decoder failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kSize) * state.iterations());
  if (gLibbz2Seconds > 0) state.counters["x_libbz2"] = seconds / static_cast<double>(runs) / gLibbz2Seconds;
}

BENCHMARK(Libbz2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OwnVariant)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
