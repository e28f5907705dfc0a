// RemFileInsertChunk and RemFileRemoveChunk in the middle of a 100 MB file, beside `cp` of
// that file plus `sync` of the copy, in the same run: each rewrites the whole file once
// and makes it durable, so the copy is the floor a chunk rewrite can reach.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/machine.h"
#include "platform/text.h"
#include "remediation/Remediation.h"

namespace {

constexpr std::size_t kFileSize = std::size_t{100} << 20;

class BenchMachine {
 public:
  BenchMachine()
      : root_(std::filesystem::temp_directory_path() / ("rembench." + std::to_string(std::random_device()()))) {
    std::filesystem::create_directories(root_ / "c" / "data");
    std::ofstream(root_ / "drives") << "C: " << (root_ / "c").string() << "\n";
    platform::SetMachineRoot(root_.string());
    std::string bytes(kFileSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    std::ofstream(File(), std::ios::binary) << bytes;
    RemInitialize();
  }
  ~BenchMachine() {
    RemShutdown();
    std::filesystem::remove_all(root_);
  }
  std::string File() const { return (root_ / "c" / "data" / "big.bin").string(); }
  std::string Copy() const { return (root_ / "c" / "data" / "copy.bin").string(); }

 private:
  std::filesystem::path root_;
};

BenchMachine& Machine() {
  static BenchMachine machine;
  return machine;
}

const std::u16string kPath = platform::Utf8ToUtf16("C:\\data\\big.bin");

void BM_InsertChunk(benchmark::State& state) {
  Machine();
  for (auto _ : state) {
    RemFileInsertChunkParams b{kPath.c_str(), kFileSize / 2, "INSERTED", 8, nullptr};
    if (RemFileInsertChunk(&b) != REM_OK) state.SkipWithError("insert failed");
    // Back to the original size for the next round (not timed).
    state.PauseTiming();
    RemFileRemoveChunkParams undo{kPath.c_str(), kFileSize / 2, 8, REM_FROM_BEGIN, nullptr};
    RemFileRemoveChunk(&undo);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_RemoveChunk(benchmark::State& state) {
  Machine();
  for (auto _ : state) {
    state.PauseTiming();
    RemFileInsertChunkParams redo{kPath.c_str(), kFileSize / 2, "INSERTED", 8, nullptr};
    RemFileInsertChunk(&redo);
    state.ResumeTiming();
    RemFileRemoveChunkParams b{kPath.c_str(), kFileSize / 2, 8, REM_FROM_BEGIN, nullptr};
    if (RemFileRemoveChunk(&b) != REM_OK) state.SkipWithError("remove failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The baseline: the whole file copied and the copy made durable.
void BM_CopyAndSync(benchmark::State& state) {
  BenchMachine& m = Machine();
  const std::string command = "cp '" + m.File() + "' '" + m.Copy() + "' && sync '" + m.Copy() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    state.PauseTiming();
    std::filesystem::remove(m.Copy());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_CopyAndSync)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_InsertChunk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RemoveChunk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
