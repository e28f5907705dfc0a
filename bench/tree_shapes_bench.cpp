// The main job's host (hwscan) over trees shaped like real ones rather than the generated
// tree's even folders, each beside its peer in the same run. Files hold mixed content
// (MixedContent.h: text, random bytes and slices of the host's shared libraries), and the
// generated tree's five detections are planted in the trees a peer can check:
//
//   Nested/<jobs>   20,000 files (about 500 MB, a few bytes to 2 MB, few large ones) in 400
//                   nested folders of uneven sizes, 5 of them detections
//   Linked/<jobs>   the same files again as a second name each (hard links, as cp -al makes)
//   Copies/<jobs>   two such copies of them in one folder, as snapshots of a backup keep them:
//                   each file read once, counted once and found under both names
//   Small/<jobs>    20,000 files of at most 4 KiB in nested folders of uneven sizes, and the
//                   5 detections (up to 49 KiB)
//   Flat/<jobs>     4,000 files (about 90 MB, most small) in one folder, 5 of them detections
//   Large/<jobs>    1 GB in 50 files of 20 MB
//   Empty/<jobs>    an empty folder: what starting costs
//   Archives/<jobs> 2,000 small zip archives of 8 members (1 to 37 KiB, half of them text)
//   Zip/<jobs>      one zip of 20,000 members (up to 30 KB, a third of them text), about
//                   300 MB inside
//
// <jobs> 1: hwscan --jobs 1 beside one md5sum process (Large: one cat process), both pinned
// to the same two processors; 0: hwscan as it runs by default beside xargs -P<cores> -n500
// md5sum (Large: xargs -P<cores> -n1 cat, each file its own process, as 50 files need to
// share the cores); <cores> (the processors this process may run on): hwscan --jobs <cores>
// beside the same. Empty: beside md5sum of no file; Archives and Zip: beside one process of
// archive_read_all, which reads every member into memory with libarchive. The engine folder
// holds the archive plug-ins, as installed. Every shape runs each way, so the default is
// seen beside both --jobs 1 and --jobs <cores> of the same run.
//
// The sides run in turn, hwscan first on even rounds and the peer first on odd ones. Every
// round checks what each side did: hwscan must count every file and archive member and
// detect exactly the planted files, and md5sum must list every file, the planted ones with
// their digests; a round that does not is an error, never a figure. At the end, a table
// gives per case the minimum and median seconds of each side and of x_peer (the peer's time
// over hwscan's, pair by pair: above 1 hwscan is faster), and the load average at the start
// and end of the run.
//
// --rounds=N (default 5) sets the pairs per case (Empty: four times as many).
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/AlternatingPairs.h"
#include "bench/GeneratedTree.h"
#include "bench/MixedContent.h"

namespace {

namespace fs = std::filesystem;

struct Shape {
  std::string folder;  // host path
  std::vector<std::string> files;
  std::vector<std::string> planted;  // those of the files the definitions detect
  std::uint64_t bytes = 0;
  std::size_t members = 0;  // in the files that are archives
  std::size_t counted = 0;  // the files hwscan counts, when fewer than the names: each once
};

// What a detection's file holds, and its MD5 as md5sum prints it.
struct Planted {
  std::vector<std::string> contents;
  std::set<std::string> digests;
};

struct Row {
  std::string name;
  bool failed = false;  // a round failed: no figures
  Spread host;
  Spread peer;
  Spread ratio;
  Spread hostCpu;    // hwscan's processor time (user and system, its processes together)
  std::string load;  // at the case's end
};

struct World {
  GeneratedTree tree;
  std::unique_ptr<HostProgram> host;
  std::map<std::string, Shape> shapes;
  std::set<std::string> plantedDigests;
  std::string output;     // where each run's standard output goes, to be checked
  std::vector<Row> rows;  // the cases measured, for the table at the end
};

int Cores() {
  cpu_set_t set;
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The processors a one-process pair shares: the first two this process may use.
std::vector<int> PairProcessors() {
  cpu_set_t set;
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "tree_shapes_bench: %s\n", what.c_str());
  std::exit(1);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Nested folders of uneven sizes: each new folder goes below one already made, and the
// files go to the earlier folders far more often than to the later ones. A file is at most
// largest bytes; with one folder, they all go there. The planted contents go in at even
// steps through the files.
Shape MakeNested(const std::string& top, std::size_t files, double largest, std::size_t mostFolders,
                 const MixedContent& mix, const Planted& planted) {
  Shape shape{top, {}, {}, 0};
  std::mt19937_64 rng(71);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::string> folders{top};
  fs::create_directories(top);
  std::set<std::size_t> plantAt;
  const std::size_t n = planted.contents.size();
  for (std::size_t k = 0; k < n; ++k) plantAt.insert(files * (2 * k + 1) / (2 * n));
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
    const std::size_t index = shape.files.size();
    std::string name = folder + "/f" + std::to_string(index);
    if (plantAt.contains(index)) {
      content = planted.contents[shape.planted.size()];
      name += ".bin";
    } else {
      switch (mix.Fill(content, static_cast<std::size_t>(std::min(size, largest)), rng)) {
        case MixedContent::Kind::kText: name += ".txt"; break;
        case MixedContent::Kind::kLibrary: name += ".so"; break;
        case MixedContent::Kind::kRandom: name += ".bin"; break;
      }
    }
    std::ofstream(name, std::ios::binary) << content;
    if (plantAt.contains(index)) shape.planted.push_back(name);
    shape.files.push_back(name);
    shape.bytes += content.size();
  }
  return shape;
}

// The same folders and files again, each file a second name of the first.
Shape MakeLinked(const Shape& from, const std::string& top) {
  Shape shape{top, {}, {}, from.bytes};
  const auto second = [&](const std::string& file) { return top + file.substr(from.folder.size()); };
  for (const std::string& file : from.files) {
    const std::string name = second(file);
    fs::create_directories(fs::path(name).parent_path());
    fs::create_hard_link(file, name);
    shape.files.push_back(name);
  }
  for (const std::string& file : from.planted) shape.planted.push_back(second(file));
  return shape;
}

// 50 files of the same 20 MB of mixed content, each with its first byte changed.
Shape MakeLarge(const std::string& top, const MixedContent& mix) {
  Shape shape{top, {}, {}, 0};
  fs::create_directories(top);
  std::mt19937_64 rng(20);
  std::string content;
  std::string chunk;
  for (int i = 0; i < 20; ++i) {
    mix.Fill(chunk, 1u << 20, rng);
    content += chunk;
  }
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
    // Appended piece by piece: g++ 12 warns falsely (restrict) on "d" + std::to_string(..).
    std::string name = "d";
    name.append(std::to_string(m % 50)).append("/m").append(std::to_string(m)).append(".bin");
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(member.size()));
    archive_write_header(a, e);
    archive_write_data(a, member.data(), member.size());
    archive_entry_free(e);
    shape.bytes += member.size();
    ++shape.members;
  }
  archive_write_close(a);
  archive_write_free(a);
  shape.files.push_back(path);
}

Shape MakeArchives(const std::string& top) {
  Shape shape{top, {}, {}, 0};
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
  Shape shape{top, {}, {}, 0};
  fs::create_directories(top);
  std::mt19937_64 rng(20000);
  std::vector<std::size_t> sizes;
  for (int m = 0; m < 20000; ++m) sizes.push_back(1 + rng() % 30000);
  WriteZip(shape, top + "/big.zip", sizes, 3, rng);
  return shape;
}

// The lines of md5sum's output: file to digest.
std::map<std::string, std::string> Md5sumLines(const std::string& output) {
  std::map<std::string, std::string> digests;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.size() > 34 && line.compare(32, 2, "  ") == 0) digests[line.substr(34)] = line.substr(0, 32);
  return digests;
}

// The files hwscan's summary lists after "Threats detected: N", or nothing when it lists
// fewer than it counts.
std::vector<std::string> HostFindings(const std::string& output) {
  std::vector<std::string> found;
  const std::string heading = "\nThreats detected: ";
  const auto at = output.find(heading);
  if (at == std::string::npos) return found;
  const long count = std::atol(output.c_str() + at + heading.size());
  std::istringstream in(output.substr(output.find('\n', at + 1) + 1));
  for (std::string line; static_cast<long>(found.size()) < count && std::getline(in, line);) {
    const auto item = line.find("): ");
    if (line.rfind("  ", 0) != 0 || item == std::string::npos) break;
    found.push_back(line.substr(item + 3));
  }
  if (static_cast<long>(found.size()) != count) found.clear();
  return found;
}

// The number after label in hwscan's summary ("Files scanned: 20000, found: 5"), or -1.
long SummaryCount(const std::string& output, const std::string& label) {
  const auto at = output.find("\n" + label);
  return at == std::string::npos ? -1 : std::atol(output.c_str() + at + 1 + label.size());
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

World& TheWorld() {
  static World world = [] {
    World w;
    w.tree = MakeGeneratedTree("hw-shapes-bench", "Harrowind/Definitions");
    w.host = std::make_unique<HostProgram>(w.tree, LURCA_LIBRARY, HWSCAN);
    w.output = w.tree.root + "/run-output.txt";
    const auto fail = [&w](const std::string& what) {
      std::error_code ignored;
      fs::remove_all(w.tree.root, ignored);
      Fail(what);
    };
    for (std::string_view plugins = ARCHIVE_PLUGINS; !plugins.empty();) {
      const auto colon = plugins.find(':');
      const fs::path file(plugins.substr(0, colon));
      fs::copy_file(file, w.host->folder + "/Definitions/" + file.filename().string());
      plugins = colon == std::string_view::npos ? std::string_view() : plugins.substr(colon + 1);
    }
    Planted planted;
    std::vector<std::string> md5sum{"md5sum"};
    for (const std::string& file : w.tree.detections) {
      planted.contents.push_back(ReadAll(file));
      md5sum.push_back(file);
    }
    RunOptions digests;
    digests.output = w.output;
    if (RunProgram(md5sum, digests) != 0) fail("md5sum of the detections failed");
    for (const auto& [file, digest] : Md5sumLines(ReadAll(w.output))) w.plantedDigests.insert(digest);
    if (w.plantedDigests.empty() || w.plantedDigests.size() != w.tree.detections.size())
      fail("the detections have no distinct digests");

    const MixedContent mix(2026);
    const std::string c = w.tree.root + "/c/";
    w.shapes["Nested"] = MakeNested(c + "Nested", 20000, 2e6, 400, mix, planted);
    w.shapes["Small"] = MakeNested(c + "Small", 20000, 4096, 400, mix, planted);
    w.shapes["Flat"] = MakeNested(c + "Flat", 4000, 1e6, 1, mix, planted);
    w.shapes["Linked"] = MakeLinked(w.shapes["Nested"], c + "Linked");
    Shape copies = MakeLinked(w.shapes["Nested"], c + "Copies/a");
    const Shape second = MakeLinked(w.shapes["Nested"], c + "Copies/b");
    copies.folder = c + "Copies";
    copies.files.insert(copies.files.end(), second.files.begin(), second.files.end());
    copies.planted.insert(copies.planted.end(), second.planted.begin(), second.planted.end());
    copies.counted = w.shapes["Nested"].files.size();
    w.shapes["Copies"] = std::move(copies);
    w.shapes["Large"] = MakeLarge(c + "Large", mix);
    w.shapes["Archives"] = MakeArchives(c + "Archives");
    w.shapes["Zip"] = MakeZip(c + "Zip");
    fs::create_directories(c + "Empty");
    w.shapes["Empty"] = Shape{c + "Empty", {}, {}, 0};
    std::printf("Libraries sliced into the trees:");
    for (const std::string& name : mix.LibraryNames()) std::printf(" %s", fs::path(name).filename().c_str());
    std::printf("\n");
    // The core's first start compiles the definitions, outside the measures; a first pass
    // over each tree brings it into the file cache.
    for (const auto& [name, shape] : w.shapes) {
      RunOptions options;
      options.extraEnv = {"HARROWIND_MACHINE=" + w.tree.root};
      options.output = w.output;
      options.errorsToOutput = true;
      const int code = RunProgram(w.host->Args(shape.folder, {"--jobs", "1"}), options);
      if (code != (shape.planted.empty() ? 0 : 1))
        fail("the first pass over " + name + " exited with " + std::to_string(code) + ":\n" + ReadAll(w.output));
    }
    return w;
  }();
  return world;
}

// hwscan over the shape; true when it ran and found exactly the planted files.
bool RunHost(const World& w, const Shape& shape, long jobs, benchmark::State& state) {
  RunOptions options;
  options.extraEnv = {"HARROWIND_MACHINE=" + w.tree.root};
  options.output = w.output;
  if (jobs == 1) options.cpus = PairProcessors();
  const int code =
      RunProgram(w.host->Args(shape.folder, jobs == 0 ? std::vector<std::string>{}
                                                      : std::vector<std::string>{"--jobs", std::to_string(jobs)}),
                 options);
  if (code != (shape.planted.empty() ? 0 : 1)) {
    state.SkipWithError(("hwscan exited with " + std::to_string(code)).c_str());
    return false;
  }
  const std::string output = ReadAll(w.output);
  const std::size_t counted = shape.counted != 0 ? shape.counted : shape.files.size();
  if (SummaryCount(output, "Files scanned: ") != static_cast<long>(counted) ||
      SummaryCount(output, "Archive members scanned: ") != static_cast<long>(shape.members)) {
    state.SkipWithError("hwscan did not scan every file and member");
    return false;
  }
  if (Sorted(HostFindings(output)) != Sorted(shape.planted)) {
    state.SkipWithError("hwscan's detections are not the planted files");
    return false;
  }
  return true;
}

// perCall: the files each of the peer's processes takes when they share the cores. md5sum
// must list every file, and the planted ones with their digests.
bool RunPeer(const World& w, const Shape& shape, const std::string& peer, long jobs, int perCall,
             benchmark::State& state) {
  RunOptions options;
  if (peer == "md5sum") options.output = w.output;
  if (jobs == 1) options.cpus = PairProcessors();
  int code = 0;
  if (shape.files.empty()) {
    code = RunProgram({peer, "/dev/null"}, options);
  } else {
    const std::string xargs =
        jobs != 1 ? "xargs -0 -P" + std::to_string(Cores()) + " -n" + std::to_string(perCall) + " " + peer
                  : "xargs -0 -n100000 " + peer;
    code = RunProgram({"/bin/sh", "-c", "find '" + shape.folder + "' -type f -print0 | " + xargs}, options);
  }
  if (code != 0) {
    state.SkipWithError((peer + " exited with " + std::to_string(code)).c_str());
    return false;
  }
  if (peer != "md5sum" || shape.files.empty()) return true;
  const auto listed = Md5sumLines(ReadAll(w.output));
  std::vector<std::string> found;
  for (const auto& [file, digest] : listed)
    if (w.plantedDigests.contains(digest)) found.push_back(file);
  if (listed.size() != shape.files.size() || Sorted(found) != Sorted(shape.planted)) {
    state.SkipWithError("md5sum did not list every file with the planted digests");
    return false;
  }
  return true;
}

// The processor seconds of the children waited for so far (their own waited children in).
double ChildrenCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Pair(benchmark::State& state, const std::string& shapeName, const std::string& peer, int perCall) {
  World& w = TheWorld();
  const Shape& shape = w.shapes.at(shapeName);
  const long jobs = state.range(0);
  AlternatingPairs pairs;  // a: hwscan, b: the peer
  std::vector<double> hostCpu;
  bool failed = false;
  for (auto _ : state) {
    if (!pairs.Round(
            [&] {
              const double before = ChildrenCpuSeconds();
              const bool ok = RunHost(w, shape, jobs, state);
              hostCpu.push_back(ChildrenCpuSeconds() - before);
              return ok;
            },
            [&] { return RunPeer(w, shape, peer, jobs, perCall, state); })) {
      failed = true;
      break;
    }
    state.SetIterationTime(pairs.a.back());
  }
  const std::string name = shapeName + "/" + std::to_string(jobs);
  // A case with a failed round gives no figures: its other rounds may have measured less.
  if (failed || pairs.a.empty()) {
    w.rows.push_back(Row{name, true, {}, {}, {}, {}, {}});
    return;
  }
  const Row row{name,          false, SpreadOf(pairs.a), SpreadOf(pairs.b), SpreadOf(pairs.Ratios()), SpreadOf(hostCpu),
                LoadAverages()};
  state.counters["x_peer"] = row.ratio.median;
  state.counters["MB/s"] = static_cast<double>(shape.bytes) / 1e6 / std::max(row.host.median, 1e-9);
  w.rows.push_back(row);
}

struct Case {
  const char* shape;
  std::string peer;
  int perCall;
  int roundsTimes;  // rounds of this case, in multiples of --rounds
};

void PrintTable(const std::vector<Row>& rows, const std::string& loadAtStart) {
  std::printf("\n%-16s %19s %19s %15s %19s  %s\n", "case", "hwscan s min/med", "peer s min/med", "x_peer min/med",
              "cpu s min/med", "load at end");
  for (const Row& r : rows) {
    if (r.failed) {
      std::printf("%-16s failed: see its line above\n", r.name.c_str());
      continue;
    }
    std::printf("%-16s %9.4f %9.4f %9.4f %9.4f %7.3f %7.3f %9.3f %9.3f  %s\n", r.name.c_str(), r.host.min,
                r.host.median, r.peer.min, r.peer.median, r.ratio.min, r.ratio.median, r.hostCpu.min, r.hostCpu.median,
                r.load.c_str());
  }
  // The default beside the better of --jobs 1 and --jobs <cores> (the medians of their own
  // cases, one after the other in this run): at most 1 where the default chose well.
  std::map<std::string, std::map<std::string, double>> medians;  // shape: jobs: seconds
  for (const Row& r : rows) {
    const auto slash = r.name.find('/');
    if (!r.failed) medians[r.name.substr(0, slash)][r.name.substr(slash + 1)] = r.host.median;
  }
  // The processor time of the default and of --jobs <cores> over that of --jobs 1: what
  // sharing the tree out costs beyond the one process's work.
  std::map<std::string, std::map<std::string, double>> processorTimes;  // shape: jobs: seconds
  for (const Row& r : rows) {
    const auto slash = r.name.find('/');
    if (!r.failed) processorTimes[r.name.substr(0, slash)][r.name.substr(slash + 1)] = r.hostCpu.median;
  }
  std::printf("\n%-10s %s\n", "shape", "processor time over --jobs 1's (medians): default, --jobs <cores>");
  for (const auto& entry : processorTimes) {
    const std::map<std::string, double>& seconds = entry.second;
    const auto one = seconds.find("1");
    if (one == seconds.end() || one->second <= 0) continue;
    const auto over = [&seconds, &one](const std::string& jobs) {
      const auto at = seconds.find(jobs);
      return at == seconds.end() ? 0.0 : at->second / one->second;
    };
    std::printf("%-10s %7.3f %7.3f\n", entry.first.c_str(), over("0"), over(std::to_string(Cores())));
  }
  std::printf("\n%-10s %s\n", "shape", "default over the better of --jobs 1 and --jobs <cores> (medians)");
  for (const auto& [shape, byJobs] : medians) {
    const auto one = byJobs.find("1");
    const auto all = byJobs.find(std::to_string(Cores()));
    const auto chosen = byJobs.find("0");
    if (chosen == byJobs.end() || one == byJobs.end()) continue;
    const double better = all == byJobs.end() ? one->second : std::min(one->second, all->second);
    std::printf("%-10s %7.3f\n", shape.c_str(), better > 0 ? chosen->second / better : 0);
  }
  std::string pinned;
  for (int cpu : PairProcessors()) pinned.append(" ").append(std::to_string(cpu));
  std::printf("load average at start: %s; at end: %s; %d processors, one-process pairs on processors%s\n",
              loadAtStart.c_str(), LoadAverages().c_str(), Cores(), pinned.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::atoi(argv[i] + 9);
      if (rounds < 1) {
        std::fprintf(stderr, "--rounds needs a number of pairs of at least 1\n");
        return 2;
      }
      continue;
    }
    args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  const std::string loadAtStart = LoadAverages();
  const std::vector<Case> cases = {
      {"Nested", "md5sum", 500, 1},      {"Linked", "md5sum", 500, 1},
      {"Copies", "md5sum", 500, 1},      {"Small", "md5sum", 500, 1},
      {"Flat", "md5sum", 500, 1},        {"Large", "cat", 1, 1},
      {"Empty", "md5sum", 500, 4},       {"Archives", ARCHIVE_READ_ALL, 500, 1},
      {"Zip", ARCHIVE_READ_ALL, 500, 1},
  };
  for (const Case& c : cases) {
    auto* b = benchmark::RegisterBenchmark(c.shape,
                                           [c](benchmark::State& state) { Pair(state, c.shape, c.peer, c.perCall); });
    b->Arg(1)->Arg(0);
    if (Cores() > 1) b->Arg(Cores());
    b->Unit(benchmark::kMillisecond)->Iterations(rounds * c.roundsTimes)->UseManualTime();
  }
  const int code = RunBenchmarksOverTree(count, args.data(), [] { return std::cref(TheWorld().tree); });
  const std::vector<Row>& rows = TheWorld().rows;
  if (!rows.empty()) PrintTable(rows, loadAtStart);
  if (code != 0) return code;
  return std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.failed; }) ? 1 : 0;
}
