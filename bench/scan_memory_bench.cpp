// The main job's host (hwscan) over trees of small files, 20,000 and 200,000 of them, in
// the same temporary machine (GeneratedTree.h gives its engine folder and definitions).
// What the scan keeps per file shows as the peak resident memory growing with the tree.
//
//   HostMemory/N   hwscan over C:\SmallN (N files of 16 bytes, 100 to a folder)
//   Members/1      hwscan --jobs 1 over two tar archives of 16 members of 1 to 40 MiB in an
//                  uneven order (about 650 MiB), with the archive plug-ins installed
// Counters: files/s, peak_rss_MiB (the process's peak), and for the larger tree x_smaller
// (its peak over the smaller tree's; 1 is the same). Members/1 gives peer_peak_MiB too:
// archive_read_all's over the same archives, which holds the largest member and no more.
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/GeneratedTree.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFilesPerFolder = 100;

struct World {
  GeneratedTree tree;
  std::unique_ptr<HostProgram> host;
  std::map<long, double> peakMiB;  // by tree size
  std::vector<std::string> memberArchives;
};

std::string MembersFolder(const World& w) { return w.tree.root + "/c/Members"; }

std::string SmallTree(const World& w, long files) { return w.tree.root + "/c/Small" + std::to_string(files); }

// Tar archives of members whose sizes go up and down, so that a buffer freed is followed
// by smaller and larger ones.
std::vector<std::string> MakeMemberArchives(const std::string& folder) {
  fs::create_directories(folder);
  std::mt19937_64 rng(40);
  std::string member;
  FillRandom(member, std::size_t{40} << 20, rng);
  std::vector<std::string> files;
  for (int t = 0; t < 2; ++t) {
    files.push_back(folder + "/m" + std::to_string(t) + ".tar");
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, files.back().c_str()) != ARCHIVE_OK) std::abort();
    for (int m = 0; m < 16; ++m) {
      const std::size_t size = (std::size_t{1} + rng() % 40) << 20;
      member[static_cast<std::size_t>(m)] ^= 1;  // no two alike
      struct archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, ("m" + std::to_string(m) + ".bin").c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_size(e, static_cast<la_int64_t>(size));
      archive_write_header(a, e);
      archive_write_data(a, member.data(), size);
      archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
  }
  return files;
}

void MakeSmallTree(const std::string& folder, long files) {
  for (long f = 0; f < files / kFilesPerFolder; ++f) {
    const std::string sub = folder + "/F" + std::to_string(f);
    fs::create_directories(sub);
    for (int i = 0; i < kFilesPerFolder; ++i) {
      char text[32];
      std::snprintf(text, sizeof text, "%08lx%08x", f, static_cast<unsigned>(i));
      std::ofstream(sub + "/s" + std::to_string(i) + ".txt", std::ios::binary) << text;
    }
  }
}

// One hwscan run over the folder; its exit status, and its peak resident memory in KiB.
int RunHost(const World& w, const std::string& folder, long& peakKiB) {
  RunOptions options;
  options.extraEnv = {"HARROWIND_MACHINE=" + w.tree.root};
  options.peakKiB = &peakKiB;
  return RunProgram(w.host->Args(folder), options);
}

World& TheWorld() {
  static World world = [] {
    World w;
    w.tree = MakeGeneratedTree("hw-mem-bench", "Harrowind/Definitions");
    w.host = std::make_unique<HostProgram>(w.tree, LURCA_LIBRARY, HWSCAN);
    for (const long files : {20000L, 200000L}) MakeSmallTree(SmallTree(w, files), files);
    // Split by hand: clang 14 cannot use libstdc++ 12's std::views::split.
    for (std::string_view rest(ARCHIVE_PLUGINS); !rest.empty();) {
      const std::size_t colon = std::min(rest.find(':'), rest.size());
      const fs::path file(rest.substr(0, colon));
      rest.remove_prefix(std::min(colon + 1, rest.size()));
      fs::copy_file(file, w.host->folder + "/Definitions/" + file.filename().string());
    }
    w.memberArchives = MakeMemberArchives(MembersFolder(w));
    // The core's first start compiles the definitions: done here, outside the measures.
    long ignored = 0;
    if (RunHost(w, w.tree.root + "/c/Harrowind/quarantine", ignored) > 1) std::abort();
    return w;
  }();
  return world;
}

void BM_HostMemory(benchmark::State& state) {
  World& w = TheWorld();
  const long files = state.range(0);
  long peakKiB = 0;
  double seconds = 0;
  for (auto _ : state) {
    long peak = 0;
    const auto start = std::chrono::steady_clock::now();
    if (RunHost(w, SmallTree(w, files), peak) > 1) state.SkipWithError("hwscan failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakKiB = std::max(peakKiB, peak);
  }
  const double peakMiB = static_cast<double>(peakKiB) / 1024;
  w.peakMiB[files] = peakMiB;
  state.counters["files/s"] = static_cast<double>(files) * static_cast<double>(state.iterations()) / seconds;
  state.counters["peak_rss_MiB"] = peakMiB;
  if (const auto smaller = w.peakMiB.find(files / 10); smaller != w.peakMiB.end() && smaller->second > 0)
    state.counters["x_smaller"] = peakMiB / smaller->second;
}

void BM_Members(benchmark::State& state) {
  World& w = TheWorld();
  long peakKiB = 0;
  long peerKiB = 0;
  for (auto _ : state) {
    long peak = 0;
    RunOptions options;
    options.extraEnv = {"HARROWIND_MACHINE=" + w.tree.root};
    options.peakKiB = &peak;
    if (RunProgram(w.host->Args(MembersFolder(w), {"--jobs", "1"}), options) > 1) state.SkipWithError("hwscan failed");
    peakKiB = std::max(peakKiB, peak);
    std::vector<std::string> peer{ARCHIVE_READ_ALL};
    peer.insert(peer.end(), w.memberArchives.begin(), w.memberArchives.end());
    RunOptions peerOptions;
    peerOptions.peakKiB = &peak;
    if (RunProgram(peer, peerOptions) != 0) state.SkipWithError("the peer failed");
    peerKiB = std::max(peerKiB, peak);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024;
  state.counters["peer_peak_MiB"] = static_cast<double>(peerKiB) / 1024;
}

}  // namespace

BENCHMARK(BM_Members)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_HostMemory)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv) {
  return RunBenchmarksOverTree(argc, argv, [] { return std::cref(TheWorld().tree); });
}
