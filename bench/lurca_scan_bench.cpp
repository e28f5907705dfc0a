// Scan throughput of the scan-engine core over a generated corpus, beside MD5 alone over
// the same corpus in the same run; the shipped archive plug-ins lie beside the definitions
// "Defs", as in an engine folder. The corpus (256 MiB in 3,000 objects from 1 KiB to
// 8 MiB) and the definitions (1,000 threats, 10,000 MD5 and 10,000 SHA-256 entries,
// 1,000 byte patterns with wildcards, gaps and offsets, 20 heuristic rules) are made at
// start-up in a temporary machine root.
//
// Benchmarks, each over the whole corpus per iteration:
//   MD5                  OpenSSL MD5 of every object (the baseline)
//   MD5_EngineOwn        the engine's own MD5 of every object
//   CoreBuffers          the core, every object handed over as a buffer (block mode)
//   CoreFiles            the core, every object by path (the core reads it; streaming mode)
//   CoreFilesWalked      as CoreFiles with containers looked for (a small file is read whole)
//   CoreBuffersHashAll   as CoreBuffers with size-less hash entries: both digests of every object
//   ZipExtract           libarchive extracting a 200 MB zip of the corpus to memory (the
//                        baseline of the next)
//   CoreZip              the core scanning that zip by path: the file, then every member
//   ArchivesExtract      libarchive extracting 2,000 small archives (zip and tar.gz, 8 members
//                        of 1 to 37 KiB each, about 300 MB inside) to memory, one after another
//   CoreArchives         the core scanning those archives by path
// Counter x_md5: the benchmark's throughput divided by MD5's; x_extract: CoreZip's divided by
// ZipExtract's, CoreArchives's by ArchivesExtract's. Throughput counts the bytes of the corpus
// (or inside the archives) the benchmark covers.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/GeneratedTree.h"
#include "engine/common/MD5.h"
#include "include/LurcaEvents.h"
#include "outside/lurca/defs/Definitions.h"
#include "platform/machine.h"
#include "platform/text.h"

extern "C" unsigned char lurcaEventDispatcher(int event, void* block);

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCorpusBytes = std::size_t{256} << 20;
constexpr int kThreats = 1000;
constexpr int kHashEntries = 10000;
constexpr int kPatterns = 1000;
constexpr std::size_t kZipBytes = std::size_t{200} << 20;
constexpr int kArchives = 2000;
constexpr int kArchiveMembers = 8;

struct World {
  std::string root;
  std::vector<std::string> objects;
  std::vector<std::string> paths;
  std::size_t bytes = 0;
  double md5Rate = 0;                        // bytes per second of the MD5 benchmark
  std::size_t zipBytes = 0;                  // corpus bytes inside corpus.zip
  double extractRate = 0;                    // bytes per second of ZipExtract
  std::vector<std::string> archives;         // host paths of the small archives
  std::vector<std::u16string> archiveNames;  // and their Windows paths
  std::size_t archiveBytes = 0;              // bytes inside them
  double archivesExtractRate = 0;            // bytes per second of ArchivesExtract
};

std::size_t ObjectSize(std::mt19937_64& rng) {
  const unsigned pick = rng() % 100;
  if (pick < 70) return 1024 + rng() % (64 * 1024);        // small
  if (pick < 95) return 64 * 1024 + rng() % (960 * 1024);  // medium
  return (1u << 20) + rng() % (7u << 20);                  // large
}

void WriteMember(struct archive* a, const std::string& name, const std::string& bytes) {
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
  archive_write_header(a, e);
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(e);
}

// Every member of the zip or tar.gz at path read into memory.
void ExtractAll(const std::string& path, std::vector<char>& member) {
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_zip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, path.c_str(), 1 << 16) != ARCHIVE_OK) std::abort();
  struct archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    member.resize(static_cast<std::size_t>(archive_entry_size(e)));
    if (archive_read_data(a, member.data(), member.size()) != static_cast<la_ssize_t>(member.size())) std::abort();
    benchmark::DoNotOptimize(member.data());
  }
  archive_read_free(a);
}

// Small archives, zip and tar.gz by turns, of random members.
void WriteArchives(World& w, std::mt19937_64 rng) {
  fs::create_directories(w.root + "/c/archives");
  std::string member;
  for (int i = 0; i < kArchives; ++i) {
    const bool zip = i % 2 == 0;
    const std::string name = std::to_string(i) + (zip ? ".zip" : ".tar.gz");
    struct archive* a = archive_write_new();
    if (zip) {
      archive_write_set_format_zip(a);
    } else {
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_gzip(a);
    }
    w.archives.push_back(w.root + "/c/archives/" + name);
    w.archiveNames.push_back(platform::Utf8ToUtf16("C:\\archives\\" + name));
    if (archive_write_open_filename(a, w.archives.back().c_str()) != ARCHIVE_OK) std::abort();
    for (int m = 0; m < kArchiveMembers; ++m) {
      FillRandom(member, 1024 + rng() % (36 * 1024), rng);
      WriteMember(a, "dir/member" + std::to_string(m) + ".bin", member);
      w.archiveBytes += member.size();
    }
    archive_write_close(a);
    archive_write_free(a);
  }
}

std::string HexPattern(std::mt19937_64& rng, int index) {
  static const char* kHex = "0123456789ABCDEF";
  std::string p;
  const int length = 8 + static_cast<int>(rng() % 9);
  for (int b = 0; b < length; ++b) {
    if (b > 1 && b < length - 2 && rng() % 8 == 0) {
      p += "?? ";
    } else if (b > 1 && b < length - 2 && index % 10 == 0 && b == length / 2) {
      p += "{2-16} ";
    } else {
      const unsigned v = static_cast<unsigned>(rng() & 0xFF);
      p += kHex[v >> 4];
      p += kHex[v & 15];
      p += ' ';
    }
  }
  return p;
}

void WriteDefinitions(const std::string& folder, World& world, bool anySize, std::mt19937_64 rng) {
  lurca::DefinitionSet set = BenchDefinitions("2024-05-15", kThreats);
  // Hash entries of made-up contents whose sizes follow the corpus, so some objects share a
  // listed size and must be hashed; the first ten corpus objects are listed for real.
  for (int h = 0; h < kHashEntries; ++h) {
    std::string digest(16, '\0');
    std::string digest256(32, '\0');
    for (char& c : digest) c = static_cast<char>(rng());
    for (char& c : digest256) c = static_cast<char>(rng());
    const std::uint64_t size = anySize ? lurca::kUnbounded : ObjectSize(rng);
    const std::uint32_t threat = 1 + static_cast<std::uint32_t>(h % kThreats);
    set.md5[digest] = lurca::HashDef{threat, size};
    set.sha256[digest256] = lurca::HashDef{threat, size};
  }
  for (int i = 0; i < 10; ++i)
    lurca::AddContentHashes(set, 1 + static_cast<std::uint32_t>(i), world.objects[static_cast<std::size_t>(i)],
                            anySize);
  std::string error;
  for (int p = 0; p < kPatterns; ++p) {
    const char* offset = p % 20 == 0 ? "0-4096" : "any";
    if (!lurca::AddPattern(set, 1 + static_cast<std::uint32_t>(p % kThreats), offset, HexPattern(rng, p), error))
      std::abort();
  }
  for (int h = 1; h <= 20; ++h) {
    const std::string pattern = HexPattern(rng, h);
    const lurca::HeuristicRule rule{
        .ruleId = static_cast<std::uint32_t>(h), .score = 30, .offset = "any", .pattern = pattern};
    if (!lurca::AddHeuristic(set, rule, error)) std::abort();
  }
  fs::create_directories(folder);
  std::ofstream(folder + "/lurca.def", std::ios::binary) << lurca::WriteDefinitions(set);
}

bool Start(const char* folder) {
  const std::u16string wide = platform::Utf8ToUtf16(folder);
  LurcaStartupBlock block{};
  block.size = sizeof block;
  block.three = 3;
  block.coreFolder = wide.c_str();
  return lurcaEventDispatcher(LURCA_EV_STARTUP, &block) != 0;
}

World& TheWorld() {
  static World world = [] {
    World w;
    std::string tmpl = (fs::temp_directory_path() / "hw-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    w.root = tmpl;
    fs::create_directories(w.root + "/c/corpus");
    std::ofstream(w.root + "/drives") << "C: " << w.root << "/c\n";
    setenv(platform::kMachineRootVariable, w.root.c_str(), 1);
    platform::SetMachineRoot(w.root);
    std::mt19937_64 rng(2024);
    while (w.bytes < kCorpusBytes) {
      std::string object;
      FillRandom(object, ObjectSize(rng), rng);
      const std::string name = "C:\\corpus\\" + std::to_string(w.objects.size()) + ".bin";
      std::ofstream(w.root + "/c/corpus/" + std::to_string(w.objects.size()) + ".bin", std::ios::binary) << object;
      w.bytes += object.size();
      w.paths.push_back(name);
      w.objects.push_back(std::move(object));
    }
    // The zip of the corpus's first 200 MB, deflated.
    {
      struct archive* a = archive_write_new();
      archive_write_set_format_zip(a);
      if (archive_write_open_filename(a, (w.root + "/c/corpus.zip").c_str()) != ARCHIVE_OK) std::abort();
      for (std::size_t i = 0; i < w.objects.size() && w.zipBytes < kZipBytes; ++i) {
        WriteMember(a, std::to_string(i) + ".bin", w.objects[i]);
        w.zipBytes += w.objects[i].size();
      }
      archive_write_close(a);
      archive_write_free(a);
    }
    WriteArchives(w, std::mt19937_64(11));
    WriteDefinitions(w.root + "/c/Defs", w, false, std::mt19937_64(7));
    // The shipped plug-ins beside the definitions, as in an engine folder: members are read
    // through them.
    for (const char* plugin : {PLUGIN_LIBRARIES})
      fs::copy_file(plugin, w.root + "/c/Defs/" + fs::path(plugin).filename().string());
    WriteDefinitions(w.root + "/c/DefsAny", w, true, std::mt19937_64(7));
    return w;
  }();
  return world;
}

struct Counts {
  int objects = 0;
  int threats = 0;
};

void Verdict(int phase, LurcaObjectDescriptor* d) {
  if (phase == LURCA_PHASE_VERDICT && d->threatId != 0) ++static_cast<Counts*>(d->context)->threats;
  d->stop = 0;
}

// One object through the core, its verdicts counted.
void ScanObject(LurcaObjectRequest r, Counts& counts) {
  r.size = sizeof r;
  r.dispositionCallback = &Verdict;
  r.callbackContext = &counts;
  if (!lurcaEventDispatcher(LURCA_EV_PROCESS_OBJECT, &r)) std::abort();
}

// The corpus made and the core started over folder; false (the case skipped) when it did not start.
bool StartCore(benchmark::State& state, const char* folder) {
  TheWorld();
  if (Start(folder)) return true;
  state.SkipWithError("the core did not start");
  return false;
}

// Runs body once per iteration and reports the throughput over bytes; returns it.
template <typename Body>
double Measure(benchmark::State& state, std::size_t bytes, Body body) {
  World& w = TheWorld();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body(w);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double rate = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["MB/s"] = rate / 1e6;
  return rate;
}

template <typename Body>
void Run(benchmark::State& state, Body body, bool isMd5 = false) {
  World& w = TheWorld();
  const double rate = Measure(state, w.bytes, body);
  if (isMd5) w.md5Rate = rate;
  if (w.md5Rate > 0) state.counters["x_md5"] = rate / w.md5Rate;
  state.counters["corpus_MB"] = static_cast<double>(w.bytes) / 1e6;
}

void BM_MD5(benchmark::State& state) {
  Run(
      state,
      [](World& w) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        for (const std::string& o : w.objects) {
          EVP_Digest(o.data(), o.size(), digest, &length, EVP_md5(), nullptr);
          benchmark::DoNotOptimize(digest);
        }
      },
      true);
}

void BM_MD5_EngineOwn(benchmark::State& state) {
  Run(state, [](World& w) {
    unsigned char digest[16];
    for (const std::string& o : w.objects) {
      MD5Context context;
      MD5Init(&context);
      MD5Update(&context, reinterpret_cast<const unsigned char*>(o.data()), o.size());
      MD5Final(digest, &context);
      benchmark::DoNotOptimize(digest);
    }
  });
}

void ScanBuffers(benchmark::State& state, const char* folder) {
  if (!StartCore(state, folder)) return;
  Counts counts;
  Run(state, [&counts](World& w) {
    for (std::size_t i = 0; i < w.objects.size(); ++i) {
      LurcaObjectRequest r{};
      r.flags = LURCA_OF_FILE_CHECK | LURCA_OF_NO_CONTAINERS | LURCA_OBJ_FILE_BUFFER;
      r.data = w.objects[i].data();
      r.dataLength = static_cast<std::uint32_t>(w.objects[i].size());
      r.objectName = u"C:\\corpus\\object.bin";
      ScanObject(r, counts);
    }
  });
  state.counters["threats"] = counts.threats / static_cast<double>(state.iterations());
}

void BM_CoreBuffers(benchmark::State& state) { ScanBuffers(state, "C:\\Defs"); }
void BM_CoreBuffersHashAll(benchmark::State& state) { ScanBuffers(state, "C:\\DefsAny"); }

void ScanFiles(benchmark::State& state, std::uint32_t flags) {
  if (!StartCore(state, "C:\\Defs")) return;
  std::vector<std::u16string> names;
  for (const std::string& p : TheWorld().paths) names.push_back(platform::Utf8ToUtf16(p));
  Counts counts;
  Run(state, [&](World&) {
    for (const std::u16string& name : names) {
      LurcaObjectRequest r{};
      r.flags = flags | LURCA_OBJ_FILE_PATH;
      r.objectName = name.c_str();
      ScanObject(r, counts);
    }
  });
  state.counters["threats"] = counts.threats / static_cast<double>(state.iterations());
}

void BM_CoreFiles(benchmark::State& state) { ScanFiles(state, LURCA_OF_FILE_CHECK | LURCA_OF_NO_CONTAINERS); }
void BM_CoreFilesWalked(benchmark::State& state) { ScanFiles(state, LURCA_OF_FILE_CHECK); }

// Throughput in the bytes inside archives (the World member inside); extractRate keeps
// the baseline's rate, which the core's rate is divided by.
template <typename Body>
void RunInside(benchmark::State& state, std::size_t World::*inside, double World::*extractRate, Body body,
               bool isBaseline) {
  World& w = TheWorld();
  const double rate = Measure(state, w.*inside, body);
  if (isBaseline) w.*extractRate = rate;
  if (!isBaseline && w.*extractRate > 0) state.counters["x_extract"] = rate / (w.*extractRate);
}

// Throughput in corpus bytes inside the zip.
template <typename Body>
void RunZip(benchmark::State& state, Body body, bool isBaseline) {
  RunInside(state, &World::zipBytes, &World::extractRate, body, isBaseline);
}

void BM_ZipExtract(benchmark::State& state) {
  RunZip(
      state,
      [](World& w) {
        std::vector<char> member;
        ExtractAll(w.root + "/c/corpus.zip", member);
      },
      true);
}

void BM_CoreZip(benchmark::State& state) {
  if (!StartCore(state, "C:\\Defs")) return;
  Counts counts;
  RunZip(
      state,
      [&counts](World&) {
        LurcaObjectRequest r{};
        r.flags = LURCA_OF_FILE_CHECK | LURCA_OBJ_FILE_PATH;
        r.objectName = u"C:\\corpus.zip";
        ScanObject(r, counts);
      },
      false);
  state.counters["threats"] = counts.threats / static_cast<double>(state.iterations());
}

// Throughput in bytes inside the small archives.
template <typename Body>
void RunArchives(benchmark::State& state, Body body, bool isBaseline) {
  RunInside(state, &World::archiveBytes, &World::archivesExtractRate, body, isBaseline);
}

void BM_ArchivesExtract(benchmark::State& state) {
  RunArchives(
      state,
      [](World& w) {
        std::vector<char> member;
        for (const std::string& path : w.archives) ExtractAll(path, member);
      },
      true);
}

void BM_CoreArchives(benchmark::State& state) {
  if (!StartCore(state, "C:\\Defs")) return;
  Counts counts;
  RunArchives(
      state,
      [&counts](World& w) {
        for (const std::u16string& name : w.archiveNames) {
          LurcaObjectRequest r{};
          r.flags = LURCA_OF_FILE_CHECK | LURCA_OBJ_FILE_PATH;
          r.objectName = name.c_str();
          ScanObject(r, counts);
        }
      },
      false);
  state.counters["threats"] = counts.threats / static_cast<double>(state.iterations());
}

BENCHMARK(BM_MD5)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MD5_EngineOwn)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CoreBuffers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CoreFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CoreFilesWalked)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CoreBuffersHashAll)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZipExtract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CoreZip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ArchivesExtract)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CoreArchives)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  lurcaEventDispatcher(LURCA_EV_SHUTDOWN, nullptr);
  std::error_code ec;
  if (!TheWorld().root.empty()) fs::remove_all(TheWorld().root, ec);
  return 0;
}
