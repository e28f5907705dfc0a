// The generated tree of the scan benchmarks: in a fresh temporary machine root whose drive
// C: is its "c" folder, 20,000 files (about 500 MB, 1 to 49 KiB each, in 200 folders of
// 100 files under C:\Tree, 5 of them detections) and definitions of 10,000 MD5 entries
// (sizes drawn like the tree's, so some files must be hashed) and 1,000 byte patterns,
// written as lurca.def into an engine folder. Beside it, what the generated corpora of the
// other scan benchmarks share, and the main job's host (hwscan) run over the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "outside/lurca/defs/Definitions.h"

// The tree's shape and its definitions' size, which the host benchmark's own tree shares.
namespace generated_tree {
constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;
constexpr int kHashEntries = 10000;
constexpr int kPatterns = 1000;
}  // namespace generated_tree

struct GeneratedTree {
  std::string root;                     // the machine root (host path)
  std::vector<std::string> hostFiles;   // the tree's files
  std::vector<std::string> detections;  // those of them the definitions detect
  std::uint64_t bytes = 0;
};

// engineFolder: relative to drive C: ("Engine" is C:\Engine); its lurca.def is written.
GeneratedTree MakeGeneratedTree(const std::string& namePrefix, const std::string& engineFolder);

// size random bytes.
void FillRandom(std::string& out, std::size_t size, std::mt19937_64& rng);
// Bytes as a definitions pattern: "A0 A1 ..".
std::string HexBytes(const std::string& bytes);
// A definition set with the fixed threats and "Bench.Threat.1" to "Bench.Threat.<threats>".
lurca::DefinitionSet BenchDefinitions(const std::string& released, int threats);

// The host's program folder C:\Harrowind in the tree's machine: its Definitions (the tree's
// engine folder, with the core lurcaLibrary copied in) and quarantine. The tree must have
// been made with "Harrowind/Definitions".
struct HostProgram {
  std::string hwscan;   // the host program
  std::string machine;  // the machine root
  std::string folder;   // host path of C:\Harrowind

  HostProgram(const GeneratedTree& tree, const char* lurcaLibrary, const char* hwscanProgram);
  // hwscan's command line over a host folder, with extra options before the folder.
  std::vector<std::string> Args(const std::string& scanFolder, const std::vector<std::string>& options = {}) const;
};

struct RunOptions {
  std::vector<std::string> extraEnv;  // "NAME=value" beside this process's environment
  std::string cwd;                    // empty: this process's
  std::string output = "/dev/null";   // standard output, created
  bool errorsToOutput = false;        // standard error there too
  long* peakKiB = nullptr;            // the child's peak resident memory
  double* cpuSeconds = nullptr;       // the processor time (user and system) of the child and all it waited for
  std::vector<int> cpus;              // the processors the child and its own children run on; empty: any
};
// Runs the benchmarks the command line names over the tree world() makes on first use,
// then removes the tree's machine root: main's exit code.
int RunBenchmarksOverTree(int argc, char** argv, const std::function<const GeneratedTree&()>& world);

// Runs args[0] (looked up in PATH) and waits: its exit status (127 when it could not be
// started), or -1.
int RunProgram(std::vector<std::string> args, const RunOptions& options = {});
