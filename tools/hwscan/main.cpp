// hwscan: scans a folder through the engine's exports with the shipped definitions and
// prints a short summary. Until the safe-mode scanner exists, this is the main job's host.
// `hwscan --help` tells the options and the exit codes.
#include <dirent.h>
#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "include/Qdte.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/program_options.h"
#include "tools/hwscan/Options.h"
#include "tools/hwscan/Progress.h"
#include "tools/hwscan/ScanReport.h"
#include "tools/hwscan/TestSamples.h"

namespace {

using hwscan::kExitClean;
using hwscan::kExitFailed;

struct Detection {
  std::string threat;
  std::string category;
  std::string item;
  int32_t threatId;
};

constexpr int32_t kFiles = 4, kFolders = 5, kArchiveMembers = 18;
// How many unscanned objects the summary names; the results document holds them all.
constexpr std::size_t kListedUnscanned = 10;
// How many of the engine's last error lines a failed open shows.
constexpr std::size_t kShownEngineErrors = 5;

// Per trace type, the last scanned and found counts the engine reported.
std::map<int32_t, std::pair<int32_t, int32_t>> gCounts;
std::vector<Detection> gDetections;
hwscan::ProgressLine* gProgress = nullptr;
volatile sig_atomic_t gInterrupted = 0;
std::deque<std::string> gEngineErrors;
// Bytes of the files scanned, for the summary.
std::uint64_t gBytes = 0;
// The folder scanned in host form, and as the user wrote it: messages name paths the
// user's way.
std::string gHostTarget, gGivenTarget;

void OnInterrupt(int) { gInterrupted = 1; }

// A path as the user knows it: the host's form of an engine path, when it has one.
std::string HostForm(const char* item) {
  if (item == nullptr) return {};
  return hwscan::HostItem(item, gHostTarget, gGivenTarget);
}

QDFW_BOOL OnDetail(int32_t, int32_t traceType, const char* threatName, const char* item, const char* category,
                   int32_t threatId, int32_t scanned, int32_t found) {
  gCounts[traceType] = {scanned, found};
  if (threatId != 0 && threatName != nullptr)
    gDetections.push_back({threatName, category != nullptr ? category : "", HostForm(item), threatId});
  if (traceType == kFiles && threatId == 0 && item != nullptr) {
    std::uint64_t bytes = 0;
    if (!platform::GetFileSize(item, bytes)) bytes = 0;
    gBytes += bytes;
    if (gProgress != nullptr && gProgress->Enabled()) {
      const std::string host = HostForm(item);
      gProgress->AddFile(host.substr(0, host.find_last_of('/') + 1), bytes);
    }
  }
  // FALSE stops the scan; the document keeps what was scanned so far.
  return gInterrupted != 0 ? FALSE : TRUE;
}

// Keeps the engine's last error lines while the engine opens, so a failed open can say why.
QDFW_BOOL OnEngineLog(const char*, int32_t level, const char* line) {
  if (level == 1 && line != nullptr) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    gEngineErrors.push_back(std::move(text));
    if (gEngineErrors.size() > kShownEngineErrors) gEngineErrors.pop_front();
  }
  return TRUE;
}

// The engine's own last-error codes, for the user.
const char* EngineErrorText(DWORD code) {
  switch (code) {
    case QDFW_ERROR_NOT_INITIALIZED: return "The engine is not initialised.";
    case QDFW_ERROR_BAD_ENUMERATION: return "A value is out of range.";
    case QDFW_ERROR_NULL_OBJECT: return "An object the engine needs is missing.";
    case QDFW_ERROR_BAD_INPUT: return "Bad input: a text, file or folder is missing or cannot be used.";
    case QDFW_ERROR_NO_QUARANTINE: return "The cleaner has no quarantine.";
    case QDFW_ERROR_XML: return "An XML document could not be read or written.";
    default: return nullptr;
  }
}

std::string SystemText(DWORD code) {
  std::string text;
  if (const char* engineText = EngineErrorText(code)) text = engineText;
  if (text.empty() && !platform::FormatSystemMessage(code, text)) return "error " + std::to_string(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text + " (error " + std::to_string(code) + ")";
}

// The machine's Windows form of a host path; false for one that lies on no drive.
bool WindowsPath(const std::string& hostPath, std::string& windows) {
  std::error_code error;
  const std::string full = std::filesystem::absolute(hostPath, error).lexically_normal().string();
  return !error && platform::FromHostPath(full, windows);
}

const char* ResultName(int32_t result) {
  switch (result) {
    case QDFW_SCANNING_SUCCESS: return "Success";
    case QDFW_SCANNING_ABORTED: return "Aborted";
    case QDFW_SCANNING_REBOOT_NEEDED: return "Reboot Needed";
    default: return "Failed";
  }
}

// Prints a failure, each of its lines made fit for a terminal.
int Fail(const std::string& message) {
  std::string::size_type start = 0;
  bool first = true;
  while (start <= message.size()) {
    const std::string::size_type end = std::min(message.find('\n', start), message.size());
    std::fprintf(stderr, "%s%s\n", first ? "hwscan: " : "", hwscan::Printable(message.substr(start, end - start)).c_str());
    first = false;
    start = end + 1;
  }
  return kExitFailed;
}

// The folder to scan, checked before the engine is opened: it exists, it can be listed,
// and a root that is a symbolic link is followed once, here, to what it names.
bool ResolveTarget(const std::string& given, std::string& resolved, std::string& error) {
  char real[PATH_MAX];
  if (::realpath(given.c_str(), real) == nullptr) {
    const int code = errno;
    struct stat st;
    if (code == ENOENT && ::lstat(given.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      error = "cannot scan " + given + ": it is a symbolic link to nothing (" + std::strerror(code) + ")";
    } else {
      error = "cannot scan " + given + ": " + std::strerror(code);
    }
    return false;
  }
  resolved = real;
  struct stat st;
  if (::stat(real, &st) != 0) {
    error = "cannot scan " + given + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* folder = ::opendir(real);
    if (folder == nullptr) {
      error = "cannot scan " + given + ": " + std::strerror(errno);
      return false;
    }
    ::closedir(folder);
  } else if (!S_ISREG(st.st_mode)) {
    error = "cannot scan " + given + ": not a folder or a regular file";
    return false;
  }
  return true;
}

// The results document's place, checked before the scan so that a long scan never ends
// without a place to save it.
bool CheckResultsPlace(const std::string& results, std::string& error) {
  std::error_code ignored;
  const std::filesystem::path path = std::filesystem::absolute(results, ignored);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = "cannot save the results document to " + results + ": " + std::strerror(EISDIR);
    return false;
  }
  const std::string parent = path.parent_path().string();
  int code = 0;
  if (::stat(parent.c_str(), &st) != 0) {
    code = errno;
  } else if (!S_ISDIR(st.st_mode)) {
    code = ENOTDIR;
  } else if (::access(parent.c_str(), W_OK | X_OK) != 0) {
    code = errno;
  }
  if (code != 0) {
    error = "cannot save the results document to " + results + ": " + std::strerror(code) + " (folder " + parent + ")";
    return false;
  }
  return true;
}

bool OpenEngine(const hwscan::Options& options, std::string& error) {
  std::string engine, quarantine;
  if (!WindowsPath(options.engine, engine)) {
    error = "the engine folder " + options.engine + " lies on no drive of the machine";
    return false;
  }
  if (!WindowsPath(options.quarantine, quarantine)) {
    error = "the quarantine folder " + options.quarantine + " lies on no drive of the machine";
    return false;
  }
  gEngineErrors.clear();
  QdfwSetLoggerCallbackA(&OnEngineLog);
  const bool opened = QdfwOpenDuviroDigineA(engine.c_str(), quarantine.c_str()) != FALSE;
  const DWORD code = platform::GetLastError();
  QdfwSetLoggerCallbackA(nullptr);
  if (opened) return true;
  error = "the engine did not open with the engine folder " + options.engine + " and the quarantine folder " +
          options.quarantine + ": " + SystemText(code);
  for (const std::string& line : gEngineErrors) error += "\n  engine: " + line;
  return false;
}

int PrintVersion(const hwscan::Options& options) {
  std::printf("hwscan %s (Harrowind Antivirus System)\n", platform::kSuiteVersion);
  std::string error;
  char version[64] = {}, released[64] = {};
  if (!OpenEngine(options, error)) {
    std::printf("Definitions: not loaded\n");
    std::fflush(stdout);
    return Fail(error);
  }
  if (QdfwGetDefVersionA(version, sizeof version) && QdfwGetDefReleaseDateA(released, sizeof released)) {
    std::printf("Definitions: version %s of %s\n", hwscan::Printable(version).c_str(),
                hwscan::Printable(released).c_str());
  } else {
    std::printf("Definitions: none in %s\n", hwscan::Printable(options.engine).c_str());
  }
  QdfwCloseDuviroDigine();
  return kExitClean;
}

// A summary line and the first objects it sums up; the results document holds them all.
void PrintListed(const std::string& summary, const std::vector<hwscan::Unscanned>& objects) {
  if (objects.empty()) return;
  std::printf("%s\n", summary.c_str());
  for (std::size_t i = 0; i < objects.size() && i < kListedUnscanned; ++i) {
    std::printf("  %s: %s\n", hwscan::ReasonText(objects[i]).c_str(),
                hwscan::Printable(hwscan::ItemText(objects[i], gHostTarget, gGivenTarget)).c_str());
  }
  if (objects.size() > kListedUnscanned)
    std::printf("  (%zu more in the results document)\n", objects.size() - kListedUnscanned);
}

std::size_t TerminalWidth() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The folders a run uses unless told: the build tree's beside the program built there;
// an installed program's the suite's state (the definitions as updated), and for anyone
// but root its quarantine and samples under the home folder. The results document goes
// to the current folder: the user can write there, the program's own folder maybe not.
hwscan::Options DefaultOptions() {
  hwscan::Options defaults;
  defaults.results = "hwscan-results.xml";
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.parent_path() == HWSCAN_BUILD_FOLDER) {
    defaults.engine = HWSCAN_ENGINE_FOLDER;
    defaults.quarantine = HWSCAN_QUARANTINE_FOLDER;
    defaults.samples = HWSCAN_SAMPLE_FOLDER;
    return defaults;
  }
  const std::string state = HWSCAN_STATE_FOLDER;
  defaults.engine = state + "/Definitions";
  std::string own = state;
  const char* home = std::getenv("HOME");
  if (::geteuid() != 0 && home != nullptr && *home == '/') {
    own = std::string(home) + "/.harrowind";
    defaults.own = own;
  }
  defaults.quarantine = own + "/quarantine";
  defaults.samples = own + "/samples";
  return defaults;
}

}  // namespace

int main(int argc, char** argv) {
  const hwscan::Options defaults = DefaultOptions();
  hwscan::Options options;
  std::string error;
  if (!hwscan::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), defaults, options, error)) {
    std::fprintf(stderr, "hwscan: %s\nTry 'hwscan --help' for more information.\n",
                 hwscan::Printable(error).c_str());
    return kExitFailed;
  }
  if (options.help) {
    std::fputs(hwscan::UsageText().c_str(), stdout);
    return kExitClean;
  }
  if (options.version) return PrintVersion(options);
  if (!defaults.own.empty() && ::mkdir(defaults.own.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("cannot make the folder " + defaults.own);
  }

  std::string target = options.target;
  if (target.empty()) {
    target = defaults.samples;
    if (!hwsamples::WriteSampleFolder(target)) return Fail("cannot write the test samples into " + target);
    std::printf("Wrote the harmless test samples into %s\n", target.c_str());
  } else {
    std::string resolved;
    if (!ResolveTarget(target, resolved, error)) return Fail(error);
    gGivenTarget = target;
    target = resolved;
    gHostTarget = resolved;
  }
  std::string windowsTarget, windowsResults;
  if (!WindowsPath(target, windowsTarget)) return Fail(target + " lies on no drive of the machine");
  if (!CheckResultsPlace(options.results, error)) return Fail(error);
  if (!WindowsPath(options.results, windowsResults)) return Fail(options.results + " lies on no drive of the machine");

  if (!OpenEngine(options, error)) return Fail(error);
  QdfwResetScanOptions();
  QdfwSetScanOption(QDFW_RECURSIVE_FILE_SCAN, TRUE);
  QdfwSetScanOption(QDFW_SCAN_ARCHIVES, TRUE);
  // The folder alone: no boot record, start-up places, known folders, processes, registry
  // or cookies.
  QdfwSetScanOption(QDFW_SCAN_MBR, FALSE);
  QdfwSetScanOption(QDFW_SCAN_COMMON_TACTICS, FALSE);
  QdfwSetScanOption(QDFW_SCAN_PROCESSES, FALSE);
  QdfwSetScanOption(QDFW_SCAN_REGISTRY, FALSE);
  QdfwSetScanOption(QDFW_SCAN_COOKIES, FALSE);
  QdfwSetLowRiskThreatDetection(TRUE);
  QdfwSetScanProgressDetailCallbackA(&OnDetail);
  if (!QdfwAddPathToScanA(windowsTarget.c_str())) {
    const DWORD code = platform::GetLastError();
    QdfwCloseDuviroDigine();
    return Fail("the engine refused the path " + target + ": " + SystemText(code));
  }

  // Ctrl-C stops the scan at its next file; a second one ends the process at once.
  struct sigaction interrupt {};
  interrupt.sa_handler = &OnInterrupt;
  interrupt.sa_flags = SA_RESETHAND;
  sigemptyset(&interrupt.sa_mask);
  sigaction(SIGINT, &interrupt, nullptr);

  hwscan::ProgressLine progress(stderr, ::isatty(STDERR_FILENO) != 0, TerminalWidth());
  gProgress = &progress;
  std::printf("Scanning %s\n", hwscan::Printable(gGivenTarget.empty() ? target : gGivenTarget).c_str());
  std::fflush(stdout);
  const auto started = std::chrono::steady_clock::now();
  const int32_t result = QdfwRunScanner();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  gProgress = nullptr;
  progress.Clear();
  const bool interrupted = gInterrupted != 0;

  std::printf("\nScan result: %s%s\n", ResultName(result), interrupted ? " (interrupted)" : "");
  std::printf("Files scanned: %d, found: %d\n", gCounts[kFiles].first, gCounts[kFiles].second);
  std::printf("Folders scanned: %d, found: %d\n", gCounts[kFolders].first, gCounts[kFolders].second);
  // Every count on every run, so a script finds each line where it looks for it.
  std::printf("Archive members scanned: %d, found: %d\n", gCounts[kArchiveMembers].first,
              gCounts[kArchiveMembers].second);
  std::printf("Data scanned: %.2f MB\n", static_cast<double>(gBytes) / (1024.0 * 1024.0));
  std::printf("Time: %.3f s\n", elapsed.count());
  std::printf("Threats detected: %zu\n", gDetections.size());
  for (const Detection& d : gDetections)
    std::printf("  %s [%s] (threat %d): %s\n", hwscan::Printable(d.threat).c_str(),
                hwscan::Printable(d.category).c_str(), d.threatId, hwscan::Printable(d.item).c_str());

  // The results document through the two-call getter: its size, then the text.
  std::string document;
  DWORD documentError = ERROR_SUCCESS;
  if (const uint32_t size = QdfwGetScannerResultsSizeA(); size != 0) {
    std::vector<char> text(size + 1u, '\0');
    if (QdfwGetScannerResultsA(text.data(), static_cast<uint32_t>(text.size()))) document.assign(text.data());
  }
  if (document.empty()) documentError = platform::GetLastError();
  hwscan::ScanReport report;
  const bool parsed = !document.empty() && hwscan::ReadScanReport(document, report);
  bool saved = false;
  if (document.empty()) {
    std::fprintf(stderr, "hwscan: the engine gave no results document: %s\n", SystemText(documentError).c_str());
  } else if (!platform::ReplaceFileContents(windowsResults, document)) {
    std::fprintf(stderr, "hwscan: cannot save the results document to %s: %s\n",
                 hwscan::Printable(options.results).c_str(), SystemText(platform::GetLastError()).c_str());
  } else {
    saved = true;
    std::printf("Results document: %s\n", hwscan::Printable(options.results).c_str());
  }

  PrintListed(hwscan::UnscannedSummary(report.unscanned), report.unscanned);
  PrintListed(hwscan::SkippedSummary(report.skipped), report.skipped);
  if (interrupted) std::printf("Scan interrupted: the results document holds what was scanned so far.\n");

  QdfwCloseDuviroDigine();
  const std::size_t threats = parsed ? std::max<std::size_t>(report.threatsFound, gDetections.size()) : gDetections.size();
  return hwscan::ExitCodeFor(result, interrupted, saved, threats, report.unscanned.size());
}
