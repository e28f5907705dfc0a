#include "bench/GeneratedTree.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

extern char** environ;

namespace {

namespace fs = std::filesystem;

using namespace generated_tree;

constexpr int kThreats = 500;

std::size_t FileSize(std::mt19937_64& rng) { return 1024 + rng() % (48 * 1024); }

std::string HexPattern(std::mt19937_64& rng) {
  static const char* kHex = "0123456789ABCDEF";
  std::string p;
  const int length = 10 + static_cast<int>(rng() % 7);
  for (int b = 0; b < length; ++b) {
    if (b > 1 && b < length - 2 && rng() % 8 == 0) {
      p += "?? ";
      continue;
    }
    const unsigned v = static_cast<unsigned>(rng() & 0xFF);
    p += kHex[v >> 4];
    p += kHex[v & 15];
    p += ' ';
  }
  return p;
}

}  // namespace

void FillRandom(std::string& out, std::size_t size, std::mt19937_64& rng) {
  out.resize(size);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(&out[i], &v, 8);
  }
  for (; i < size; ++i) out[i] = static_cast<char>(rng());
}

std::string HexBytes(const std::string& bytes) {
  static const char* kHex = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
    hex += ' ';
  }
  return hex;
}

lurca::DefinitionSet BenchDefinitions(const std::string& released, int threats) {
  lurca::DefinitionSet set;
  set.version = 1;
  set.released = released;
  lurca::AddFixedThreats(set);
  for (int t = 1; t <= threats; ++t) {
    lurca::ThreatRecord& r = set.threats[static_cast<std::uint32_t>(t)];
    r.id = static_cast<std::uint32_t>(t);
    r.name = "Bench.Threat." + std::to_string(t);
    r.category = "Trojan";
  }
  return set;
}

GeneratedTree MakeGeneratedTree(const std::string& namePrefix, const std::string& engineFolder) {
  GeneratedTree w;
  std::string tmpl = (fs::temp_directory_path() / (namePrefix + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  w.root = tmpl;
  fs::create_directories(w.root + "/c/" + engineFolder);
  std::ofstream(w.root + "/drives") << "C: " << w.root << "/c\n";

  std::mt19937_64 rng(2026);
  lurca::DefinitionSet set = BenchDefinitions("2026-12-12", kThreats);
  for (int h = 0; h < kHashEntries; ++h) {
    std::string digest(16, '\0');
    for (char& c : digest) c = static_cast<char>(rng());
    set.md5[digest] = lurca::HashDef{1 + static_cast<std::uint32_t>(h % kThreats), FileSize(rng)};
  }
  std::string error;
  std::vector<std::string> patterns;
  for (int p = 0; p < kPatterns; ++p) {
    patterns.push_back(HexPattern(rng));
    if (!lurca::AddPattern(set, 1 + static_cast<std::uint32_t>(p % kThreats), "any", patterns.back(), error))
      std::abort();
  }

  // The tree; five files are detections: two by their listed digest, three by a pattern.
  std::string content;
  int index = 0;
  for (int f = 0; f < kFolders; ++f) {
    const std::string folder = w.root + "/c/Tree/F" + std::to_string(f);
    fs::create_directories(folder);
    for (int i = 0; i < kFilesPerFolder; ++i, ++index) {
      FillRandom(content, FileSize(rng), rng);
      if (index % 4001 == 1000) {
        if (index < 8000) {
          lurca::AddContentHashes(set, 7, content);
        } else {
          // A fixed-byte pattern written into the file: irregular, as a run of rising bytes
          // is in many a library's tables, which the tree benches slice into clean files.
          static constexpr unsigned char kMarker[12] = {0x7F, 0x1C, 0xE3, 0x58, 0xB6, 0x02,
                                                        0x9D, 0x41, 0xF0, 0x6A, 0x2E, 0xC5};
          std::string bytes;
          for (unsigned char m : kMarker) bytes += static_cast<char>(m ^ (index % 7));
          if (!lurca::AddPattern(set, 9, "any", HexBytes(bytes), error)) std::abort();
          content.replace(content.size() / 2, bytes.size(), bytes);
        }
      }
      const std::string path = folder + "/file" + std::to_string(i) + ".bin";
      std::ofstream(path, std::ios::binary) << content;
      w.hostFiles.push_back(path);
      if (index % 4001 == 1000) w.detections.push_back(path);
      w.bytes += content.size();
    }
  }
  std::ofstream(w.root + "/c/" + engineFolder + "/lurca.def", std::ios::binary) << lurca::WriteDefinitions(set);
  return w;
}

HostProgram::HostProgram(const GeneratedTree& tree, const char* lurcaLibrary, const char* hwscanProgram)
    : hwscan(hwscanProgram), machine(tree.root), folder(tree.root + "/c/Harrowind") {
  fs::create_directories(folder + "/quarantine");
  fs::copy_file(lurcaLibrary, folder + "/Definitions/libLurca.so");
}

std::vector<std::string> HostProgram::Args(const std::string& scanFolder,
                                           const std::vector<std::string>& options) const {
  std::vector<std::string> args = {hwscan,
                                   "--engine",
                                   folder + "/Definitions",
                                   "--quarantine",
                                   folder + "/quarantine",
                                   "--results",
                                   machine + "/c/results.xml"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(scanFolder);
  return args;
}

int RunBenchmarksOverTree(int argc, char** argv, const std::function<const GeneratedTree&()>& world) {
  benchmark::Initialize(&argc, argv);
  world();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(world().root, ignored);
  return 0;
}

int RunProgram(std::vector<std::string> args, const RunOptions& options) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (const std::string& e : options.extraEnv) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  for (int cpu : options.cpus) CPU_SET(cpu, &cpus);
  // Forked rather than spawned: the processors are set in the child before it runs anything,
  // so whatever it starts in turn inherits them. Only async-signal-safe calls follow.
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int out = ::open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || ::dup2(out, 1) < 0 || (options.errorsToOutput && ::dup2(out, 2) < 0)) ::_exit(127);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    if (!options.cpus.empty() && ::sched_setaffinity(0, sizeof cpus, &cpus) != 0) ::_exit(127);
    ::execvpe(argv[0], argv.data(), env.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return -1;
  if (options.peakKiB != nullptr) *options.peakKiB = usage.ru_maxrss;
  if (options.cpuSeconds != nullptr) {
    *options.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
