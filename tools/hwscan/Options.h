// The command line of hwscan: options and the one folder to scan.
#pragma once

#include <string>
#include <vector>

namespace hwscan {

// What the process reports to its caller.
enum ExitCode : int {
  kExitClean = 0,         // everything scanned, nothing found
  kExitThreatsFound = 1,  // threats found
  kExitIncomplete = 2,    // the scan ended, but some objects could not be scanned
  kExitFailed = 3,        // bad command line, engine not opened, scan failed or interrupted
};

struct Options {
  std::string engine;         // the engine folder: the core and its definitions
  std::string quarantine;     // the quarantine folder
  std::string results;        // where the results document goes
  std::string resultsFolder;  // the default results document's folder, made when missing
  // --results named the document: it is kept as a file the user asked for, synced to disk
  // before the scan ends. The default one is only replaced whole.
  bool resultsNamed = false;
  std::string target;   // the folder to scan; empty: the generated samples
  std::string samples;  // where the generated samples go
  std::string own;      // the user's own folder of an installed run, made when missing
  unsigned jobs = 0;    // scan processes; 0: one per core
  bool help = false;
  bool version = false;
};

// Parses argv[1..]. "--name VALUE" and "--name=VALUE" both work, "--" ends the options
// (so a folder named "--help" can be scanned). Options left out keep what `defaults`
// holds. False with a message for the user in `error` on a bad command line.
bool ParseOptions(const std::vector<std::string>& args, const Options& defaults, Options& out, std::string& error);

// The file name of the results document when --results does not name one.
inline constexpr const char* kResultsName = "hwscan-results.xml";

// The folder of the results document when --results does not name one, never the current
// folder: a user's state folder ($XDG_STATE_HOME/harrowind when that is an absolute path,
// else ~/.local/state/harrowind), root's the suite's state folder. Empty when a user has
// neither (no absolute HOME).
std::string DefaultResultsFolder(bool root, const char* xdgStateHome, const char* home, const std::string& rootState);

// The most scan processes --jobs takes.
inline constexpr unsigned kMaxJobs = 256;

// The text --help prints.
std::string UsageText();

}  // namespace hwscan
