// Quarantine and restore of many 1 MB files through the file fixes and their record,
// beside a plain copy there and back of the same files in the same run. Argument: the
// number of files (100 and 1,000). And one large file, encrypted and plain,
// with the peak resident memory of the run (counter peakMiB) beside its size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/quarantine/QuarantineRecord.h"
#include "engine/threat/CleanerOptions.h"
#include "engine/threat/DuviroDigineUtils.h"
#include "engine/threat/adapters/ThreatData.h"
#include "platform/files.h"
#include "platform/machine.h"

namespace {

constexpr std::size_t kFileSize = 1 << 20;

// A machine of its own: C: is a fresh temporary folder holding the files.
class BenchMachine {
 public:
  explicit BenchMachine(int files)
      : root_(std::filesystem::temp_directory_path() / ("qbench." + std::to_string(std::random_device()()))) {
    std::filesystem::create_directories(root_ / "c" / "data");
    std::filesystem::create_directories(root_ / "c" / "Quarantine");
    std::filesystem::create_directories(root_ / "c" / "Copies");
    std::ofstream(root_ / "drives") << "C: " << (root_ / "c").string() << "\n";
    platform::SetMachineRoot(root_.string());
    CleanerOptions::SetQuarantineFolder("C:\\Quarantine");
    std::string bytes(kFileSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    for (int i = 0; i < files; ++i) std::ofstream(root_ / "c" / "data" / Name(i), std::ios::binary) << bytes;
  }
  ~BenchMachine() { std::filesystem::remove_all(root_); }
  static std::string Name(int i) { return "file" + std::to_string(i) + ".bin"; }

 private:
  std::filesystem::path root_;
};

// One file into quarantine through a record and back; the failure's text, or null.
const char* QuarantineAndRestore(DuviroDigineUtils& utils, CleanerOptions& options, const ThreatData& threat,
                                 const std::string& path, bool encrypt) {
  CustomXMLParser parser;
  quarantine::QuarantineRecord record;
  record.Open(&utils, &options, &parser);
  record.SetThreat(&threat);
  if (!record.CreateQuarantineRecdXMLRootNode("{bench}") ||
      record.GetFileFix()->MoveFileToQuarantine(path.c_str(), {.kind = 4, .encrypt = encrypt}) !=
          quarantine::kQuarantineDone) {
    return "quarantine failed";
  }
  CustomXMLParser readParser;
  quarantine::QuarantineRecord reader;
  reader.Open(&utils, &options, &readParser);
  if (!reader.RestoreOrDeleteThreat(true, record.GetQuarantineRecordFilePath(1, record.GetRecordText()), {})) {
    return "restore failed";
  }
  return nullptr;
}

void BM_PlainCopyThereAndBack(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  BenchMachine machine(files);
  for (auto _ : state) {
    for (int i = 0; i < files; ++i) {
      const std::string from = "C:\\data\\" + BenchMachine::Name(i);
      const std::string to = "C:\\Copies\\" + BenchMachine::Name(i);
      if (!platform::CopyFile(from, to, FALSE) || !platform::DeleteFile(from) || !platform::CopyFile(to, from, FALSE) ||
          !platform::DeleteFile(to)) {
        state.SkipWithError("copy failed");
        return;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * files * kFileSize);
}
BENCHMARK(BM_PlainCopyThereAndBack)->Arg(100)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QuarantineAndRestore(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  BenchMachine machine(files);
  DuviroDigineUtils utils;
  CleanerOptions options;
  ThreatData threat;
  threat.threatId = 1;
  for (auto _ : state) {
    for (int i = 0; i < files; ++i) {
      if (const char* error =
              QuarantineAndRestore(utils, options, threat, "C:\\data\\" + BenchMachine::Name(i), true)) {
        state.SkipWithError(error);
        return;
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * files * kFileSize);
}
BENCHMARK(BM_QuarantineAndRestore)->Arg(100)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Peak resident set of the process since the last reset, in MiB (Linux /proc).
double PeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// One file of state.range(0) MiB of varied bytes, quarantined (encrypted or plain) and
// restored through the record, in pieces.
void LargeFile(benchmark::State& state, bool encrypt) {
  const std::size_t size = static_cast<std::size_t>(state.range(0)) << 20;
  BenchMachine machine(0);
  {
    std::ofstream out(platform::MachineRoot() + "/c/data/large.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) % 251);
    for (std::size_t done = 0; done < size; done += block.size()) out << block;
  }
  DuviroDigineUtils utils;
  CleanerOptions options;
  ThreatData threat;
  threat.threatId = 1;
  std::ofstream("/proc/self/clear_refs") << "5";
  for (auto _ : state) {
    if (const char* error = QuarantineAndRestore(utils, options, threat, "C:\\data\\large.bin", encrypt)) {
      state.SkipWithError(error);
      return;
    }
  }
  state.counters["peakMiB"] = PeakMiB();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}
void BM_LargeFileEncrypted(benchmark::State& state) { LargeFile(state, true); }
void BM_LargeFilePlain(benchmark::State& state) { LargeFile(state, false); }
BENCHMARK(BM_LargeFileEncrypted)->Arg(256)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeFilePlain)->Arg(256)->Arg(2048)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
