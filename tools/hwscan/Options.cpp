/*
 * Holds the text of --help, picks the default results folder and reads the command line.
 * ParseOptions starts from the caller's defaults and goes through the arguments once, left to
 * right: the folder, plain flags, --jobs, then the options that store a text. The first bad
 * argument ends it with a message, and `out` then holds what was read before it. Only the text is
 * judged here, never whether a folder exists.
 */
#include "tools/hwscan/Options.h"

#include <string_view>

namespace hwscan {

// The results file name, the state folders and the exit codes are spelled out in this text, so a
// change to kResultsName, DefaultResultsFolder or ExitCode has to be made here too.
std::string UsageText() {
  return "usage: hwscan [OPTION]... [FOLDER]\n"
         "Scans FOLDER (and every folder below it) through the threat engine and prints a summary.\n"
         "Without FOLDER it writes harmless test samples into a folder beside the program and\n"
         "scans that.\n"
         "\n"
         "  --engine FOLDER      the engine folder: the scan-engine core and its definitions\n"
         "  --quarantine FOLDER  the quarantine folder (made when missing)\n"
         "  --results FILE       where to save the results document (default:\n"
         "                       hwscan-results.xml in the user's state folder,\n"
         "                       $XDG_STATE_HOME/harrowind or ~/.local/state/harrowind;\n"
         "                       root's in /var/lib/harrowind)\n"
         "  --jobs N             scan with N processes, each with its own engine, taking\n"
         "                       folders, and runs of a large folder's files, from one\n"
         "                       queue (default: one per processor it may run on,\n"
         "                       or one for a small tree); the summary and the\n"
         "                       results document are those of one process\n"
         "  --help               print this help and exit\n"
         "  --version            print the version and exit\n"
         "  --                   end of options: what follows is the folder\n"
         "\n"
         "On a terminal a progress line shows the files and megabytes scanned so far and the\n"
         "current folder. Ctrl-C (or SIGTERM, or a hang-up) stops the scan, with every\n"
         "process of --jobs, and saves the results document of what was scanned so far.\n"
         "\n"
         "Exit status:\n"
         "  0  everything was scanned and no threat was found\n"
         "  1  threats were found\n"
         "  2  the scan ended, but some objects could not be scanned (listed in the summary\n"
         "     and in the results document); links to nothing, devices, FIFOs and\n"
         "     sockets, and links to folders (never followed) are listed as skipped and\n"
         "     do not count\n"
         "  3  the scan failed: bad command line, the engine did not open, the folder does not\n"
         "     exist, the results document could not be saved, or the scan was interrupted\n";
}

// The first rule that fits wins, and root's folder does not depend on the environment. With
// XDG_STATE_HOME "state" and HOME "/home/u" the first is passed over as relative, which gives
// "/home/u/.local/state/harrowind". An empty variable counts as one that is not set.
std::string DefaultResultsFolder(bool root, const char* xdgStateHome, const char* home, const std::string& rootState) {
  if (root) return rootState;
  // A relative XDG_STATE_HOME is to be ignored, as the base directory rules say.
  if (xdgStateHome != nullptr && xdgStateHome[0] == '/') return std::string(xdgStateHome) + "/harrowind";
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/harrowind";
  return {};
}

bool ParseOptions(const std::vector<std::string>& args, const Options& defaults, Options& out, std::string& error) {
  out = defaults;
  // A target in the defaults is dropped, since one left here would make the folder on the command
  // line look like a second one.
  out.target.clear();
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is taken as a folder's name, and after "--" so is every argument, whatever it
    // starts with.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!out.target.empty()) {
        error = "only one folder can be scanned at a time (got '" + out.target + "' and '" + arg + "')";
        return false;
      }
      // An empty target stands for the generated samples, so an empty argument is refused rather
      // than quietly scanning those.
      if (arg.empty()) {
        error = "the folder to scan is an empty text";
        return false;
      }
      out.target = arg;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      // Reading goes on after --help and --version, so a bad argument behind them still fails the
      // whole line.
      out.help = true;
      continue;
    }
    if (arg == "--version") {
      out.version = true;
      continue;
    }
    // Only the first '=' splits, so "--engine=a=b" gives the value "a=b". Without one, find
    // returns npos and the name is the whole argument.
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (name == "--jobs") {
      std::string value;
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        // The next argument is the value even when it starts with '-'; moving i on keeps it from
        // being read again as an option.
        value = args[++i];
      }
      unsigned jobs = 0;
      // Four characters at most keep the sum at 9999 or less, so it cannot overflow before the
      // range check. "12" goes 1, then 1 * 10 + 2 = 12; "1x" clears `digits`, and a missing value
      // is empty and fails the same way.
      bool digits = !value.empty() && value.size() <= 4;
      for (const char c : value) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) jobs = jobs * 10 + static_cast<unsigned>(c - '0');
      }
      if (!digits || jobs == 0 || jobs > kMaxJobs) {
        error = "option '--jobs' needs a number of processes from 1 to " + std::to_string(kMaxJobs) + " (got '" +
                value + "')";
        return false;
      }
      out.jobs = jobs;
      continue;
    }
    // Options that differ only in where their text goes share the code below. "--help=x" also ends
    // up here, matches no slot and is reported as unknown.
    std::string* slot = name == "--engine"       ? &out.engine
                        : name == "--quarantine" ? &out.quarantine
                        : name == "--results"    ? &out.results
                                                 : nullptr;
    if (slot == nullptr) {
      error = "unknown option '" + arg + "'";
      return false;
    }
    if (equals != std::string::npos) {
      *slot = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      *slot = args[++i];
    } else {
      error = "option '" + name + "' needs a value";
      return false;
    }
    if (slot->empty()) {
      error = "option '" + name + "' needs a value that is not empty";
      return false;
    }
    // Set only here, so a results path that came from the defaults does not count as named by the
    // user.
    if (slot == &out.results) out.resultsNamed = true;
  }
  return true;
}

}  // namespace hwscan
