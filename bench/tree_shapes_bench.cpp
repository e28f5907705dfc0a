// The main job's host (hwscan) over trees shaped like real ones rather than the generated
// tree's even folders, each beside its peer run in turn with it (A B A B ...) in the same
// run, so the ratio holds while the machine's speed drifts:
//
//   Nested/<jobs>   20,000 files (about 500 MB, a few bytes to 2 MB, few large ones) in 400
//                   nested folders of uneven sizes
//   Linked/<jobs>   the same files again as a second name each (hard links, as cp -al makes)
//   Small/<jobs>    20,000 files of at most 4 KiB in nested folders of uneven sizes
//   Flat/<jobs>     4,000 files (about 90 MB, most small) in one folder
//   Large/<jobs>    1 GB in 50 files of 20 MB
//   Empty/1         an empty folder: what starting costs
//   Archives/1      2,000 small zip archives of 8 members (1 to 37 KiB, half of them text)
//   Zip/1           one zip of 20,000 members (up to 30 KB, a third of them text), about
//                   300 MB inside
//
// <jobs> 1: hwscan --jobs 1 beside one md5sum process (Large: one cat process); 0: hwscan
// as it runs by default (a process per core) beside xargs -P<cores> -n500 md5sum (Large:
// xargs -P<cores> -n1 cat, each file its own process, as 50 files need to share the cores);
// Empty: beside md5sum of no file; Archives and Zip: beside one process of archive_read_all,
// which reads every member into memory with libarchive. The engine folder holds the archive
// plug-ins, as installed.
// Counters: x_peer (the peer's time over hwscan's, pair by pair: above 1 hwscan is faster),
// MB/s of hwscan, and load1 (the machine's load average at the end: other work shares the
// cores).
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "bench/GeneratedTree.h"

namespace {

namespace fs = std::filesystem;

struct Shape {
  std::string folder;  // host path
  std::vector<std::string> files;
  std::uint64_t bytes = 0;
};

struct World {
  GeneratedTree tree;
  std::unique_ptr<HostProgram> host;
  std::map<std::string, Shape> shapes;
};

int Cores() {
  cpu_set_t set;
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Nested folders of uneven sizes: each new folder goes below one already made, and the
// files go to the earlier folders far more often than to the later ones. A file is at most
// largest bytes; with one folder, they all go there.
Shape MakeNested(const std::string& top, std::size_t files, double largest, std::size_t mostFolders) {
  Shape shape{top, {}, 0};
  std::mt19937_64 rng(71);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::string> folders{top};
  fs::create_directories(top);
  std::string content;
  while (shape.files.size() < files) {
    if (unit(rng) < 0.3 && folders.size() < mostFolders) {
      const std::string parent = folders[rng() % folders.size()];
      folders.push_back(parent + "/d" + std::to_string(folders.size()));
      fs::create_directories(folders.back());
      continue;
    }
    const std::string& folder = folders[static_cast<std::size_t>(folders.size() * std::pow(unit(rng), 3.0))];
    // Pareto sizes: most files small, a few large.
    const double size = std::min(8000.0, largest / 8) / std::pow(1.0 - unit(rng), 1.0 / 1.5) + 100.0;
    FillRandom(content, static_cast<std::size_t>(std::min(size, largest)), rng);
    shape.files.push_back(folder + "/f" + std::to_string(shape.files.size()) + ".bin");
    std::ofstream(shape.files.back(), std::ios::binary) << content;
    shape.bytes += content.size();
  }
  return shape;
}

// The same folders and files again, each file a second name of the first.
Shape MakeLinked(const Shape& from, const std::string& top) {
  Shape shape{top, {}, from.bytes};
  for (const std::string& file : from.files) {
    const std::string name = top + file.substr(from.folder.size());
    fs::create_directories(fs::path(name).parent_path());
    fs::create_hard_link(file, name);
    shape.files.push_back(name);
  }
  return shape;
}

Shape MakeLarge(const std::string& top) {
  Shape shape{top, {}, 0};
  fs::create_directories(top);
  std::mt19937_64 rng(20);
  std::string content;
  FillRandom(content, 20u << 20, rng);
  for (int i = 0; i < 50; ++i) {
    content[static_cast<std::size_t>(i)] ^= 1;  // no two alike
    shape.files.push_back(top + "/large" + std::to_string(i) + ".bin");
    std::ofstream(shape.files.back(), std::ios::binary) << content;
    shape.bytes += content.size();
  }
  return shape;
}

// A member's bytes: random, or (text) lines that deflate compresses as it does text.
void FillMember(std::string& out, std::size_t size, bool text, std::mt19937_64& rng) {
  if (!text) {
    FillRandom(out, size, rng);
    return;
  }
  out.clear();
  while (out.size() < size) out += "line " + std::to_string(rng() % 100000) + " of a member that is text\n";
  out.resize(size);
}

// A deflated zip at path of members of the sizes given, every third one (or every other
// one, textEvery 2) text; the bytes inside are added to shape.
void WriteZip(Shape& shape, const std::string& path, const std::vector<std::size_t>& sizes, std::size_t textEvery,
              std::mt19937_64& rng) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) std::abort();
  std::string member;
  for (std::size_t m = 0; m < sizes.size(); ++m) {
    FillMember(member, sizes[m], m % textEvery == 0, rng);
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, ("d" + std::to_string(m % 50) + "/m" + std::to_string(m) + ".bin").c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(member.size()));
    archive_write_header(a, e);
    archive_write_data(a, member.data(), member.size());
    archive_entry_free(e);
    shape.bytes += member.size();
  }
  archive_write_close(a);
  archive_write_free(a);
  shape.files.push_back(path);
}

Shape MakeArchives(const std::string& top) {
  Shape shape{top, {}, 0};
  fs::create_directories(top);
  std::mt19937_64 rng(2000);
  for (int i = 0; i < 2000; ++i) {
    std::vector<std::size_t> sizes;
    for (int m = 0; m < 8; ++m) sizes.push_back(1024 + rng() % (36 * 1024));
    WriteZip(shape, top + "/a" + std::to_string(i) + ".zip", sizes, 2, rng);
  }
  return shape;
}

Shape MakeZip(const std::string& top) {
  Shape shape{top, {}, 0};
  fs::create_directories(top);
  std::mt19937_64 rng(20000);
  std::vector<std::size_t> sizes;
  for (int m = 0; m < 20000; ++m) sizes.push_back(1 + rng() % 30000);
  WriteZip(shape, top + "/big.zip", sizes, 3, rng);
  return shape;
}

World& TheWorld() {
  static World world = [] {
    World w;
    w.tree = MakeGeneratedTree("hw-shapes-bench", "Harrowind/Definitions");
    w.host = std::make_unique<HostProgram>(w.tree, LURCA_LIBRARY, HWSCAN);
    for (const auto& plugin : std::views::split(std::string_view(ARCHIVE_PLUGINS), ':')) {
      const fs::path file(std::string_view(plugin.begin(), plugin.end()));
      fs::copy_file(file, w.host->folder + "/Definitions/" + file.filename().string());
    }
    const std::string c = w.tree.root + "/c/";
    w.shapes["Nested"] = MakeNested(c + "Nested", 20000, 2e6, 400);
    w.shapes["Small"] = MakeNested(c + "Small", 20000, 4096, 400);
    w.shapes["Flat"] = MakeNested(c + "Flat", 4000, 1e6, 1);
    w.shapes["Linked"] = MakeLinked(w.shapes["Nested"], c + "Linked");
    w.shapes["Large"] = MakeLarge(c + "Large");
    w.shapes["Archives"] = MakeArchives(c + "Archives");
    w.shapes["Zip"] = MakeZip(c + "Zip");
    fs::create_directories(c + "Empty");
    w.shapes["Empty"] = Shape{c + "Empty", {}, 0};
    // The core's first start compiles the definitions, outside the measures; a first pass
    // over each tree brings it into the file cache.
    for (const auto& [name, shape] : w.shapes) {
      RunOptions options;
      options.extraEnv = {"HARROWIND_MACHINE=" + w.tree.root};
      if (RunProgram(w.host->Args(shape.folder, {"--jobs", "1"}), options) != 0) std::abort();
    }
    return w;
  }();
  return world;
}

int RunHost(const World& w, const Shape& shape, long jobs) {
  RunOptions options;
  options.extraEnv = {"HARROWIND_MACHINE=" + w.tree.root};
  return RunProgram(w.host->Args(shape.folder, jobs == 0 ? std::vector<std::string>{}
                                                         : std::vector<std::string>{"--jobs", std::to_string(jobs)}),
                    options);
}

// perCall: the files each of the peer's processes takes when they share the cores.
int RunPeer(const Shape& shape, const std::string& peer, long jobs, int perCall) {
  if (shape.files.empty()) return RunProgram({peer, "/dev/null"});
  const std::string xargs = jobs == 0
                                ? "xargs -0 -P" + std::to_string(Cores()) + " -n" + std::to_string(perCall) + " " + peer
                                : "xargs -0 -n100000 " + peer;
  return RunProgram({"/bin/sh", "-c", "find '" + shape.folder + "' -type f -print0 | " + xargs});
}

double Seconds(const std::function<int()>& run, benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  if (run() != 0) state.SkipWithError("a run failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Pair(benchmark::State& state, const char* shapeName, const std::string& peer, int perCall = 500) {
  World& w = TheWorld();
  const Shape& shape = w.shapes.at(shapeName);
  const long jobs = state.range(0);
  std::vector<double> ratios;
  double hostSeconds = 0;
  for (auto _ : state) {
    const double peerSeconds = Seconds([&] { return RunPeer(shape, peer, jobs, perCall); }, state);
    const double seconds = Seconds([&] { return RunHost(w, shape, jobs); }, state);
    hostSeconds += seconds;
    ratios.push_back(peerSeconds / seconds);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["x_peer"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["MB/s"] =
      static_cast<double>(shape.bytes) / 1e6 * static_cast<double>(state.iterations()) / std::max(hostSeconds, 1e-9);
  double load[1] = {0};
  state.counters["load1"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

void BM_Nested(benchmark::State& state) { Pair(state, "Nested", "md5sum"); }
void BM_Linked(benchmark::State& state) { Pair(state, "Linked", "md5sum"); }
void BM_Small(benchmark::State& state) { Pair(state, "Small", "md5sum"); }
void BM_Flat(benchmark::State& state) { Pair(state, "Flat", "md5sum"); }
void BM_Large(benchmark::State& state) { Pair(state, "Large", "cat", 1); }
void BM_Empty(benchmark::State& state) { Pair(state, "Empty", "md5sum"); }
void BM_Archives(benchmark::State& state) { Pair(state, "Archives", ARCHIVE_READ_ALL); }
void BM_Zip(benchmark::State& state) { Pair(state, "Zip", ARCHIVE_READ_ALL); }

}  // namespace

BENCHMARK(BM_Nested)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Linked)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Small)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Flat)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Large)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Empty)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_Archives)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Zip)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv) {
  return RunBenchmarksOverTree(argc, argv, [] { return std::cref(TheWorld().tree); });
}
