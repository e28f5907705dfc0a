// MD5 throughput as whole-file hashing uses it: 16384-byte updates over a 64 MiB buffer.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/common/MD5.h"

namespace {

void BM_MD5_64MiB_16KiBUpdates(benchmark::State& state) {
  constexpr std::size_t kSize = 64u << 20;
  constexpr std::size_t kPiece = 16384;
  std::vector<unsigned char> data(kSize);
  for (std::size_t i = 0; i < kSize; ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);

  unsigned char digest[16];
  for (auto _ : state) {
    MD5Context context;
    MD5Init(&context);
    for (std::size_t at = 0; at < kSize; at += kPiece) MD5Update(&context, data.data() + at, kPiece);
    MD5Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
}
BENCHMARK(BM_MD5_64MiB_16KiBUpdates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
