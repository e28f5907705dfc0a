// hwscan: scans a folder through the engine's exports with the shipped definitions and
// prints a short summary. Until the safe-mode scanner exists, this is the main job's host.
// `hwscan --help` tells the options and the exit codes.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "include/Qdte.h"
#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/handles.h"
#include "platform/inherited_stores.h"
#include "platform/posix/unique_dir.h"
#include "platform/posix/unique_fd.h"
#include "platform/program_options.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "tools/hwscan/FileSizes.h"
#include "tools/hwscan/FolderSplit.h"
#include "tools/hwscan/ListingWeigher.h"
#include "tools/hwscan/Options.h"
#include "tools/hwscan/Progress.h"
#include "tools/hwscan/ProtectionFindings.h"
#include "tools/hwscan/ProtectionRecords.h"
#include "tools/hwscan/ResultsMerge.h"
#include "tools/hwscan/ScanBatches.h"
#include "tools/hwscan/ScanReport.h"
#include "tools/hwscan/SharedLibraries.h"
#include "tools/hwscan/TestSamples.h"
#include "tools/hwscan/WorkOrder.h"

namespace {

using hwscan::kExitClean;
using hwscan::kExitFailed;

struct Detection {
  std::string threat;
  std::string category;
  std::string item;
  std::string engineItem;  // as the engine names it
  int32_t threatId = 0;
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
// The sizes of the files a scan counts, each from one look relative to its folder.
hwscan::FileSizes* gSizes = nullptr;
// Set by the interrupt handler; read by the scanning thread and, in --jobs, the gathering one.
std::atomic<int> gInterrupted{0};
std::deque<std::string> gEngineErrors;
// Bytes of the files scanned, for the summary.
std::uint64_t gBytes = 0;
// The folder scanned in host form, and as the user wrote it: messages name paths the
// user's way.
std::string gHostTarget, gGivenTarget;
// What a scan process of --jobs notes of its scan beyond the engine's counts: the files it
// counted that another folder's scan may count under another name, and, for a scan of
// several folders, which of them the walk entered (an item within one was counted).
struct ScanNotes {
  std::vector<hwscan::NamedFile> named;
  std::map<std::string, std::size_t, std::less<>> folders;  // the scan's paths, each at its place
  bool recursive = false;
  std::vector<bool> entered;  // by place
};
// In a scan process of --jobs: its notes; and the files the tree's links lead to (volume,
// file index), found while its folders were listed.
ScanNotes* gNotes = nullptr;
std::set<std::pair<std::uint64_t, std::uint64_t>> gLinkTargets;

// While the parent of --jobs scans beside its workers: the write end of the pipe by which
// an interrupt wakes the thread that gathers their outcomes; -1 otherwise.
std::atomic<int> gInterruptWake{-1};

void OnInterrupt(int) {
  gInterrupted = 1;
  if (const int fd = gInterruptWake; fd >= 0) {
    const int saved = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    errno = saved;
  }
}

// A path as the user knows it: the host's form of an engine path, when it has one.
std::string HostForm(const char* item) {
  if (item == nullptr) return {};
  return hwscan::HostItem(item, gHostTarget, gGivenTarget);
}

// Whether a file may be counted under another name by another folder's scan: it has
// several names, a link led to it, or a link of the tree leads to it.
bool MayBeCountedAgain(bool link, std::uint64_t links, std::uint64_t volume, std::uint64_t fileIndex) {
  return link || links > 1 || gLinkTargets.count({volume, fileIndex}) != 0;
}

// A path longer than the host's calls take: through the platform's, which reach it a
// folder at a time.
std::uint64_t NoteCountedFileLong(const char* item) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!platform::GetFileAttributesEx(item, &data)) return 0;
  const std::uint64_t bytes = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const platform::UniqueHandle file(platform::CreateFile(item, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                         OPEN_EXISTING, 0));
  if (!file.valid()) return bytes;
  platform::FileIdentity identity;
  const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (platform::GetOpenedFileIdentity(file.get(), identity) &&
      MayBeCountedAgain(link, identity.links, identity.volume, identity.fileIndex))
    gNotes->named.push_back({item, identity.volume, identity.fileIndex, bytes, link || identity.links > 1});
  return bytes;
}

// In a scan process: the size of a file its scan counted, from the one look that also
// tells whether a name of it in another folder's scan may be counted too. The walk named
// it as it is on disk, so its host path comes from the text alone. Whether the engine
// opened it (and so recorded it) is told by the scan's document, where a file it could not
// open is listed: the parent reads that only for a file met under several names.
std::uint64_t NoteCountedFile(const char* item) {
  // A plain file, looked at relative to its folder held open: no walk of its whole path.
  platform::FileIdentity identity;
  if (gSizes->PlainFile(item, identity)) {
    if (MayBeCountedAgain(false, identity.links, identity.volume, identity.fileIndex))
      gNotes->named.push_back({item, identity.volume, identity.fileIndex, identity.size, identity.links > 1});
    return identity.size;
  }
  const std::string host = platform::HostPathText(item);
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return errno == ENAMETOOLONG ? NoteCountedFileLong(item) : 0;
  const bool link = S_ISLNK(st.st_mode);
  if (link && ::stat(host.c_str(), &st) != 0) return 0;
  const auto bytes = static_cast<std::uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode) && MayBeCountedAgain(link, st.st_nlink, st.st_dev, st.st_ino))
    gNotes->named.push_back({item, st.st_dev, st.st_ino, bytes, link || st.st_nlink > 1});
  return bytes;
}

// In a scan process: a member read within the last file that may be counted under another
// name goes with that file, for one process reads its content only under its first name.
void NoteMemberOfNamedFile(const char* item, bool found) {
  if (gNotes->named.empty() || item == nullptr) return;
  hwscan::NamedFile& file = gNotes->named.back();
  if (std::strncmp(item, file.item.c_str(), file.item.size()) != 0 || item[file.item.size()] != '|') return;
  if (found) {
    ++file.membersFound;
  } else {
    ++file.members;
  }
}

// In a scan process, for a scan of several folders: the folder of them that holds a counted
// item (none when it is one of them: each is counted as its scan begins) was entered. A
// folder scanned without those below holds its own entries only.
void NoteEnteredFolder(std::string_view item) {
  const auto& folders = gNotes->folders;
  item = item.substr(0, item.find('|'));
  if (folders.find(item) != folders.end()) return;
  for (std::size_t cut = item.rfind('\\'); cut != std::string_view::npos && cut > 0; cut = item.rfind('\\', cut - 1)) {
    if (const auto found = folders.find(item.substr(0, cut)); found != folders.end()) {
      gNotes->entered[found->second] = true;
      return;
    }
    if (!gNotes->recursive) return;
  }
}

QDFW_BOOL OnDetail(int32_t, int32_t traceType, const char* threatName, const char* item, const char* category,
                   int32_t threatId, int32_t scanned, int32_t found) {
  gCounts[traceType] = {scanned, found};
  if (threatId != 0 && threatName != nullptr)
    gDetections.push_back({threatName, category != nullptr ? category : "", HostForm(item), item != nullptr ? item : "",
                           threatId});
  if (traceType == kArchiveMembers && gNotes != nullptr) NoteMemberOfNamedFile(item, threatId != 0);
  if (gNotes != nullptr && gNotes->folders.size() > 1 && item != nullptr &&
      (traceType == kFiles || traceType == kFolders || traceType == kArchiveMembers))
    NoteEnteredFolder(item);
  if (traceType == kFiles && threatId == 0 && item != nullptr) {
    std::uint64_t bytes = 0;
    if (gNotes != nullptr) {
      bytes = NoteCountedFile(item);
    } else if (gSizes != nullptr) {
      bytes = gSizes->Of(item);
    } else if (!platform::GetFileSize(item, bytes)) {
      bytes = 0;
    }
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
    std::fprintf(stderr, "%s%s\n", first ? "hwscan: " : "",
                 hwscan::Printable(message.substr(start, end - start)).c_str());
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
    if (!platform::UniqueDir(::opendir(real))) {
      error = "cannot scan " + given + ": " + std::strerror(errno);
      return false;
    }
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

// The default results document's place: its folder and the folders above it made when
// missing, each the user's alone, and the document made private before it holds anything
// (a replaced file keeps its mode).
bool MakeDefaultResultsPlace(const std::string& folder, const std::string& results, std::string& error) {
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot make the folder " + part + " for the results document: " + std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) break;
  }
  // A document that cannot be made here fails where it is written, with its reason.
  const platform::UniqueFd made(::open(results.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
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
  bool opened = false;
  DWORD code = ERROR_SUCCESS;
  {
    // The engine's start-up reads its settings in one snapshot of the registry, not one
    // lock of the store a read.
    const platform::RegistryReadBatch settings;
    opened = QdfwOpenDuviroDigineA(engine.c_str(), quarantine.c_str()) != FALSE;
    code = platform::GetLastError();
  }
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
// to the user's state folder, never unasked into the current one (a scan started in
// /etc would leave it there); root's to the suite's state, or beside a program built here.
hwscan::Options DefaultOptions() {
  hwscan::Options defaults;
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const bool built = error || program.parent_path() == HWSCAN_BUILD_FOLDER;
  const std::string state = HWSCAN_STATE_FOLDER;
  defaults.resultsFolder = hwscan::DefaultResultsFolder(::geteuid() == 0, std::getenv("XDG_STATE_HOME"),
                                                        std::getenv("HOME"), built ? HWSCAN_BUILD_FOLDER : state);
  // No state folder at all (no HOME): --results must name the place.
  if (!defaults.resultsFolder.empty()) defaults.results = defaults.resultsFolder + "/" + hwscan::kResultsName;
  if (built) {
    defaults.engine = HWSCAN_ENGINE_FOLDER;
    defaults.quarantine = HWSCAN_QUARANTINE_FOLDER;
    defaults.samples = HWSCAN_SAMPLE_FOLDER;
    return defaults;
  }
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

// The scan options of the main job over its paths, scanned in their order; false when the
// engine refuses a path.
bool PrepareScan(const std::vector<std::string>& windowsPaths, bool recursive) {
  // The folder alone: no boot record, start-up places, known folders, processes, registry
  // or cookies. These fail only on an engine that is not open; the last error says so.
  const bool set =
      QdfwResetScanOptions() != FALSE && QdfwClearPathsToScan() != FALSE &&
      QdfwSetScanOption(QDFW_RECURSIVE_FILE_SCAN, recursive ? TRUE : FALSE) != FALSE &&
      QdfwSetScanOption(QDFW_SCAN_ARCHIVES, TRUE) != FALSE && QdfwSetScanOption(QDFW_SCAN_MBR, FALSE) != FALSE &&
      QdfwSetScanOption(QDFW_SCAN_COMMON_TACTICS, FALSE) != FALSE &&
      QdfwSetScanOption(QDFW_SCAN_PROCESSES, FALSE) != FALSE && QdfwSetScanOption(QDFW_SCAN_REGISTRY, FALSE) != FALSE &&
      QdfwSetScanOption(QDFW_SCAN_COOKIES, FALSE) != FALSE && QdfwSetLowRiskThreatDetection(TRUE) != FALSE &&
      QdfwSetScanProgressDetailCallbackA(&OnDetail) != FALSE;
  if (!set) return false;
  for (const std::string& path : windowsPaths) {
    if (QdfwAddPathToScanA(path.c_str()) == FALSE) return false;
  }
  return true;
}

// The results document through the two-call getter: its size, then the text. Empty, with
// the engine's last error in `error`, when there is none.
std::string EngineDocument(DWORD& error) {
  std::string document;
  if (const uint32_t size = QdfwGetScannerResultsSizeA(); size != 0) {
    std::vector<char> text(size + 1u, '\0');
    if (QdfwGetScannerResultsA(text.data(), static_cast<uint32_t>(text.size()))) document.assign(text.data());
  }
  error = document.empty() ? platform::GetLastError() : ERROR_SUCCESS;
  return document;
}

// The signals that end a scan in order: Ctrl-C, a stop asked of the process, and the
// terminal's hang-up. Each is caught, so the scan stops where the engine removes its
// temporary copies and the results document keeps what was scanned so far.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kInterruptSignals) sigaddset(&set, signal);
  return set;
}

// Each interrupt stops the scan at its next file. In the parent (secondCtrlCEnds) a second
// Ctrl-C ends the process at once; a stop or a hang-up comes again only to stop the same
// scan (a shell passes its terminal's hang-up on to the job the terminal sent it to).
void CatchInterrupts(bool secondCtrlCEnds) {
  struct sigaction interrupt {};
  interrupt.sa_handler = &OnInterrupt;
  sigemptyset(&interrupt.sa_mask);
  for (const int signal : kInterruptSignals) {
    interrupt.sa_flags = signal == SIGINT && secondCtrlCEnds ? SA_RESETHAND : 0;
    sigaction(signal, &interrupt, nullptr);
  }
}

void InstallInterrupt() { CatchInterrupts(true); }

// What the engine gave at the end of a scan.
struct EngineEnd {
  int32_t result = 0;  // QdfwRunScanner's value
  double seconds = 0;
  std::string document;  // the results document; empty when there is none
  DWORD documentError = ERROR_SUCCESS;
  // The ids of the protection service's quarantine records before the scan; none when
  // the service could not be asked.
  std::optional<std::set<std::string>> recordsBefore;
  // Why a failed scan failed, as far as it is known.
  std::string failure;
};

// How long a file protection refused may take to reach the quarantine's records (the
// refusal comes first, the quarantine after it).
constexpr auto kProtectionRecordWait = std::chrono::seconds(5);

// Of the objects the scan was refused, those real-time protection quarantined during the
// scan, each with the threat it found; they leave `unscanned`. Only a file its user may
// read (or one gone since) can have been refused by protection, so an unreadable file
// costs no wait.
std::vector<std::pair<hwscan::ProtectionFinding, std::string>> TakenByProtection(
    std::vector<hwscan::Unscanned>& unscanned, const std::optional<std::set<std::string>>& before) {
  std::vector<std::pair<hwscan::ProtectionFinding, std::string>> taken;
  if (!before) return taken;
  std::vector<std::string> hosts;
  for (const hwscan::Unscanned& object : unscanned) {
    if (object.code != static_cast<std::int32_t>(ERROR_ACCESS_DENIED)) continue;
    const std::string host = hwscan::HostItem(object.item, "", "");
    struct stat info {};
    const bool gone = ::lstat(host.c_str(), &info) != 0 && errno == ENOENT;
    if (gone || (S_ISREG(info.st_mode) && ::access(host.c_str(), R_OK) == 0)) hosts.push_back(host);
  }
  if (hosts.empty()) return taken;
  const auto hostOf = [](std::string_view item) { return hwscan::HostItem(item, "", ""); };
  std::vector<hwscan::ProtectionFinding> found;
  const auto deadline = std::chrono::steady_clock::now() + kProtectionRecordWait;
  for (;;) {
    if (const auto records = hwscan::ProtectionQuarantineRecords())
      found = hwscan::FindQuarantinedByProtection(*records, *before, hosts, hostOf);
    if (found.size() == hosts.size() || std::chrono::steady_clock::now() >= deadline) break;
    ::usleep(200 * 1000);
  }
  for (hwscan::ProtectionFinding& finding : found) {
    for (auto object = unscanned.begin(); object != unscanned.end(); ++object) {
      if (hwscan::HostItem(object->item, "", "") != finding.item) continue;
      std::string shown = hwscan::ItemText(*object, gHostTarget, gGivenTarget);
      unscanned.erase(object);
      taken.emplace_back(std::move(finding), std::move(shown));
      break;
    }
  }
  return taken;
}

// The summary, the results document saved, and the exit code, from what the scan gathered.
int Finish(const hwscan::Options& options, const std::string& windowsResults, const EngineEnd& end) {
  const int32_t result = end.result;
  const std::string& document = end.document;
  const bool interrupted = gInterrupted != 0;
  std::printf("\nScan result: %s%s\n", ResultName(result), interrupted ? " (interrupted)" : "");
  // A failure always says why.
  if (result == QDFW_SCANNING_FAILED && !interrupted) {
    const std::string why = end.failure.empty() ? std::string("the engine gave no reason") : end.failure;
    std::fprintf(stderr, "hwscan: the scan failed: %s\n", hwscan::Printable(why).c_str());
  }
  std::printf("Files scanned: %d, found: %d\n", gCounts[kFiles].first, gCounts[kFiles].second);
  std::printf("Folders scanned: %d, found: %d\n", gCounts[kFolders].first, gCounts[kFolders].second);
  // Every count on every run, so a script finds each line where it looks for it.
  std::printf("Archive members scanned: %d, found: %d\n", gCounts[kArchiveMembers].first,
              gCounts[kArchiveMembers].second);
  std::printf("Data scanned: %.2f MiB\n", static_cast<double>(gBytes) / (1024.0 * 1024.0));
  std::printf("Time: %.3f s\n", end.seconds);
  hwscan::ScanReport report;
  const bool parsed = !document.empty() && hwscan::ReadScanReport(document, report);
  const auto taken = TakenByProtection(report.unscanned, end.recordsBefore);
  std::printf("Threats detected: %zu\n", gDetections.size() + taken.size());
  for (const Detection& d : gDetections)
    std::printf("  %s [%s] (threat %d): %s\n", hwscan::Printable(d.threat).c_str(),
                hwscan::Printable(d.category).c_str(), d.threatId, hwscan::Printable(d.item).c_str());
  for (const auto& [finding, shown] : taken)
    std::printf("  %s [%s] (threat %d): %s (quarantined by real-time protection)\n",
                hwscan::Printable(finding.threat).c_str(), hwscan::Printable(finding.category).c_str(),
                finding.threatId, hwscan::Printable(shown).c_str());
  bool saved = false;
  if (document.empty()) {
    std::fprintf(stderr, "hwscan: the engine gave no results document: %s\n", SystemText(end.documentError).c_str());
  } else if (!platform::ReplaceFileContents(windowsResults, document,
                                            options.resultsNamed ? platform::Durability::kSynced
                                                                 : platform::Durability::kReplaced)) {
    std::fprintf(stderr, "hwscan: cannot save the results document to %s: %s\n",
                 hwscan::Printable(options.results).c_str(), SystemText(platform::GetLastError()).c_str());
  } else {
    saved = true;
    std::printf("Results document: %s\n", hwscan::Printable(options.results).c_str());
  }

  PrintListed(hwscan::UnscannedSummary(report.unscanned), report.unscanned);
  PrintListed(hwscan::SkippedSummary(report.skipped), report.skipped);
  PrintListed(hwscan::RegistrySummary(report.registry), report.registry);
  if (interrupted) std::printf("Scan interrupted: the results document holds what was scanned so far.\n");

  const std::size_t threats =
      (parsed ? std::max<std::size_t>(report.threatsFound, gDetections.size()) : gDetections.size()) + taken.size();
  return hwscan::ExitCodeFor({.scanResult = result,
                              .interrupted = interrupted,
                              .saved = saved,
                              .threats = threats,
                              .unscanned = report.unscanned.size() + report.registry.size()});
}

// --jobs: the parent and the worker processes it forks, each with its own copy of the
// engine, scan one batch at a time (folders' own entries, not the folders below) taken from
// one queue in the walk's order; a thread of the parent gathers what the workers found, and
// the parent joins it all into the one-process summary and results document.

unsigned CoreCount() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

// The engine takes a path to scan trimmed and of limited length; a folder whose path it
// would change is scanned as part of its parent's walk.
bool EngineTakesPath(const std::string& windows) {
  constexpr std::size_t kMaxPathChars = 260;
  return platform::Utf16Length(windows) <= kMaxPathChars && !windows.empty() && windows.back() != ' ' &&
         windows.back() != '\t' && windows.back() != '\n';
}

// The engine's walk goes no deeper.
constexpr int kMaxWalkDepth = 256;
// The threads that size the walk's files beside its own. With two the walk of 20,000 small
// files still waited on them; past four each costs more processor time (every thread more
// makes the page-table changes of the engine's opening beside them dearer: each is flushed
// on every processor they use) than it saves.
constexpr unsigned kSizingThreads = 4;

// The files the tree's links lead to, by volume and file index.
using LinkTargets = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// The names of a folder's folders go to names. Links are never followed, only looked
// through for the file they lead to: one process that has recorded it through the link does
// not count it again under its own name, which may be in another folder's scan. Every entry
// goes to entries, not yet sized. False when the listing could not be read to its end or an
// entry's kind could not be told: the walk cannot then vouch for the folders below.
bool ListFolders(DIR* folder, LinkTargets& linkTargets, std::vector<hwscan::ListedEntry>& entries,
                 std::vector<std::string>& names) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) return errno == 0;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    bool isLink = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      const bool known = ::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      // One gone since the listing stays listed: its folder's scan says what became of it.
      if (!known && errno != ENOENT) return false;
      isFolder = known && S_ISDIR(st.st_mode);
      isLink = known && S_ISLNK(st.st_mode);
    }
    if (isFolder) names.emplace_back(name);
    entries.push_back({.name = std::string(name), .file = !isFolder && !isLink});
    struct stat target;
    if (isLink && ::fstatat(::dirfd(folder), entry->d_name, &target, 0) == 0 && S_ISREG(target.st_mode))
      linkTargets.insert({static_cast<std::uint64_t>(target.st_dev), static_cast<std::uint64_t>(target.st_ino)});
  }
}

// What the walk for the queue gathers: the units, the link targets they hold, and whether a
// folder lies deeper than the engine's walk goes (one walk from the top reports the depth
// limit there; a walk that starts lower would list it).
struct UnitWalk {
  std::vector<hwscan::Unit>& units;
  LinkTargets& linkTargets;
  hwscan::ListingWeigher& weigher;
  // For each unit, the number its own listing was weighed as, if it was listed.
  std::vector<std::optional<std::size_t>> weighed{};
  bool tooDeep = false;
  bool failed = false;  // a folder could not be opened or listed for want of handles or memory
};

// Whether a child folder the walk failed to open (errno `error`) is gone or no folder now:
// its parent's own scan meets what is there.
bool GoneOrNoFolder(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

// Whether the walk was refused a child folder: its scan names it among the objects not scanned.
bool Refused(int error) { return error == EACCES || error == EPERM; }

platform::UniqueFd OpenChildFolder(DIR* folder, const std::string& name) {
  return platform::UniqueFd(::openat(::dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void AddLinkTargetsBelow(platform::UniqueFd fd, int depth, UnitWalk& walk, hwscan::FolderWeight& listing);

// AddLinkTargetsBelow for each of the named folders of folder, found at depth.
void AddLinkTargetsOfFolders(DIR* folder, const std::vector<std::string>& names, int depth, UnitWalk& walk,
                             hwscan::FolderWeight& listing) {
  for (const std::string& name : names) {
    platform::UniqueFd child = OpenChildFolder(folder, name);
    if (child) {
      AddLinkTargetsBelow(std::move(child), depth, walk, listing);
    } else if (!GoneOrNoFolder(errno) && !Refused(errno)) {
      walk.failed = true;
    }
    if (walk.failed) return;
  }
}

// The link targets below a folder (open as fd) one scan takes with its whole subtree, as
// deep as the engine's walk goes; their entries and weight are added to listing.
void AddLinkTargetsBelow(platform::UniqueFd fd, int depth, UnitWalk& walk, hwscan::FolderWeight& listing) {
  LinkTargets& linkTargets = walk.linkTargets;
  if (depth > kMaxWalkDepth) {
    walk.tooDeep = true;
    return;
  }
  const platform::UniqueDir folder = platform::ListingOf(std::move(fd));
  std::vector<hwscan::ListedEntry> entries;
  std::vector<std::string> names;
  if (!folder || !ListFolders(folder.get(), linkTargets, entries, names)) {
    walk.failed = true;  // the links below it would be unknown
    return;
  }
  hwscan::SizeEntries(::dirfd(folder.get()), entries);
  listing.entries += entries.size();
  listing.weight += hwscan::WeightOf(entries);
  hwscan::AddSeveralNames(entries, listing);
  entries.clear();
  AddLinkTargetsOfFolders(folder.get(), names, depth + 1, walk, listing);
}

// A folder the walk adds: open as fd, named both ways, listed by the unit parent.
struct UnitFolder {
  platform::UniqueFd fd;
  const std::string& host;
  const std::string& windows;
  int parent = -1;
  int depth = 0;
};

// Adds the folder and, in the engine's order, the folders below it; false when the folder
// itself cannot be a unit. Links are never followed.
bool AddUnits(UnitWalk& walk, UnitFolder at) {
  auto& [fd, host, windows, parent, depth] = at;
  std::vector<hwscan::Unit>& units = walk.units;
  LinkTargets& linkTargets = walk.linkTargets;
  if (!EngineTakesPath(windows)) return false;
  const int index = static_cast<int>(units.size());
  units.push_back({windows, parent, false});
  walk.weighed.emplace_back();
  const platform::UniqueDir folder = platform::ListingOf(std::move(fd));
  std::vector<hwscan::ListedEntry> entries;
  std::vector<std::string> names;
  if (!folder || !ListFolders(folder.get(), linkTargets, entries, names)) {
    // The folders below would be known to nobody.
    walk.failed = true;
    return true;
  }
  // Its files are sized through a handle of its own while the walk goes on; without one,
  // here and now.
  platform::UniqueFd sizing(::fcntl(::dirfd(folder.get()), F_DUPFD_CLOEXEC, 0));
  if (!sizing) hwscan::SizeEntries(::dirfd(folder.get()), entries);
  walk.weighed.back() = walk.weigher.Add(std::move(sizing), std::move(entries));
  std::sort(names.begin(), names.end(), platform::ListedBefore);
  bool whole = depth < kMaxWalkDepth;
  for (const std::string& name : names) {
    if (!whole) break;
    platform::UniqueFd child = OpenChildFolder(folder.get(), name);
    const int openError = errno;
    if (!child && GoneOrNoFolder(openError)) continue;
    if (!child && !Refused(openError)) {
      // Out of handles or of memory: a folder the walk could not open is never left out, so
      // the tree is not shared out at all.
      walk.failed = true;
      return true;
    }
    const std::string childHost = host + (host.back() == '/' ? "" : "/") + name;
    std::string childWindows;
    if (!platform::FromHostPath(childHost, childWindows)) {
      whole = false;
      break;
    }
    if (!child) {
      // A folder the user may not list is a unit of its own: its scan's listing fails and
      // names it among the objects not scanned. (No parent's walk lists it: the units walk
      // only their own files.) One the engine cannot take alone goes with this one's walk.
      if (!EngineTakesPath(childWindows)) {
        whole = false;
        break;
      }
      units.push_back({childWindows, index, false});
      walk.weighed.emplace_back();
      continue;
    }
    whole = AddUnits(
        walk,
        {.fd = std::move(child), .host = childHost, .windows = childWindows, .parent = index, .depth = depth + 1});
    if (walk.failed) return true;
  }
  if (!whole) {
    // The folders below go with this one's walk.
    units.resize(static_cast<std::size_t>(index) + 1);
    walk.weighed.resize(units.size());
    units.back().recursive = true;
    AddLinkTargetsOfFolders(folder.get(), names, depth + 1, walk, units.back().listing);
  }
  return true;
}

// The queue of folders under the scanned folder; false when the folder is not one, the
// engine could not take it alone, the tree is deeper than the walk goes (only a walk from
// the top stops at the depth limit where it should), or a folder could not be opened for
// want of handles or memory: one process then scans it.
bool ListUnits(const std::string& host, const std::string& windows, unsigned workers, std::vector<hwscan::Unit>& units,
               LinkTargets& linkTargets) {
  platform::UniqueFd fd(::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return false;
  // The walk's thread and these look at once; the engine opens meanwhile on another.
  hwscan::ListingWeigher weigher(std::min(workers - 1, kSizingThreads),
                                 hwscan::kMarksPerPart * hwscan::MostParts(workers));
  UnitWalk walk{.units = units, .linkTargets = linkTargets, .weigher = weigher};
  const bool added = AddUnits(walk, {.fd = std::move(fd), .host = host, .windows = windows});
  std::vector<hwscan::FolderWeight> weights = weigher.Finish();
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (!walk.weighed[i]) continue;
    hwscan::FolderWeight& listing = units[i].listing;
    hwscan::FolderWeight own = std::move(weights[*walk.weighed[i]]);
    // What the folders below add to a folder scanned with them.
    own.entries += listing.entries;
    own.weight += listing.weight;
    own.severalNames.insert(own.severalNames.end(), listing.severalNames.begin(), listing.severalNames.end());
    listing = std::move(own);
    // The names to cut at are kept only where a cut may come.
    if (units[i].recursive || listing.entries < hwscan::kFewestSplitEntries ||
        listing.weight < 2 * hwscan::kFewestPartWeight)
      listing.marks.clear();
  }
  return added && !walk.failed && !walk.tooDeep && !units.front().recursive;
}

// ListUnits beside the engine's opening, which a scan by one process needs as much as one
// shared out (the walk lists and sizes, the opening reads the definitions): whether the
// units were listed, or nothing when the engine did not open (error says why). A walk that
// outlasts the opening lists a tree worth sharing out, and the libraries its processes use
// are loaded meanwhile; a small folder's walk is long over by then, and its scan loads only
// what it uses. No thread is left when it returns.
std::optional<bool> ListUnitsWhileOpening(const hwscan::Options& options, const std::string& host,
                                          const std::string& windows, unsigned workers,
                                          std::vector<hwscan::Unit>& units, std::string& error) {
  bool listed = false;
  std::atomic<bool> walked{false};
  const auto walk = [&] {
    listed = ListUnits(host, windows, workers, units, gLinkTargets);
    walked.store(true);
  };
  std::thread walker;
  try {
    walker = std::thread(walk);
  } catch (const std::system_error&) {
    walk();  // no thread to be had: one after the other
  }
  const bool opened = OpenEngine(options, error);
  if (opened && !walked.load()) hwscan::LoadSharedLibraries();
  if (walker.joinable()) walker.join();
  if (!opened) return std::nullopt;
  return listed;
}

// Messages from a worker to the parent, each a 32-bit length and its bytes.
enum MessageKind : std::uint32_t { kUnitDone = 1, kWorkerFailed = 2 };

struct Message {
  std::string bytes;
  void U32(std::uint32_t value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void U64(std::uint64_t value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void Text(const std::string& text) {
    U64(text.size());
    bytes += text;
  }
};

struct Reader {
  std::string_view rest;
  bool ok = true;
  template <typename T>
  T Number() {
    T value{};
    if (rest.size() < sizeof value) {
      ok = false;
      return value;
    }
    std::memcpy(&value, rest.data(), sizeof value);
    rest.remove_prefix(sizeof value);
    return value;
  }
  std::string Text() {
    const std::uint64_t size = Number<std::uint64_t>();
    if (!ok || size > rest.size()) {
      ok = false;
      return {};
    }
    std::string text(rest.substr(0, size));
    rest.remove_prefix(size);
    return text;
  }
};

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool Send(int fd, const Message& message) {
  Message framed;
  framed.U32(static_cast<std::uint32_t>(message.bytes.size()));
  framed.bytes += message.bytes;
  return WriteAll(fd, framed.bytes);
}

// What one folder's scan gave.
struct UnitOutcome {
  bool done = false;
  int32_t result = QDFW_SCANNING_FAILED;
  std::map<int32_t, std::pair<int32_t, int32_t>> counts;
  std::uint64_t bytes = 0;
  std::vector<Detection> detections;
  std::vector<hwscan::NamedFile> named;
  // For a scan of several folders (a joined batch's), which the walk entered, in the order
  // of its paths.
  std::vector<bool> entered;
  std::string document;
  DWORD documentError = ERROR_SUCCESS;
};

constexpr int32_t kCountedTypes[] = {kFiles, kFolders, kArchiveMembers};

// Scans the batch with this process's engine, whose scans fill gCounts, gDetections, gBytes
// and *gNotes, into outcome; false when the engine refused its path (failure says why).
bool ScanBatch(const std::vector<hwscan::Unit>& units, const hwscan::Batch& batch, UnitOutcome& outcome,
               std::string& failure) {
  std::vector<std::string> paths;
  for (std::size_t i = batch.first; i < batch.first + batch.count; ++i) paths.push_back(units[i].windows);
  for (const std::size_t i : batch.joined) paths.push_back(units[i].windows);
  platform::SetListingShare(batch.parts > 1 ? paths.front() : std::string(), batch.from, batch.to);
  if (!PrepareScan(paths, units[batch.first].recursive)) {
    const DWORD code = platform::GetLastError();
    std::string host;
    if (!platform::ToHostPath(paths.front(), host)) host = paths.front();
    failure = "the engine refused the path " + host + ": " + SystemText(code);
    return false;
  }
  gCounts.clear();
  gDetections.clear();
  gBytes = 0;
  gNotes->named.clear();
  gNotes->folders.clear();
  for (std::size_t place = 0; place < paths.size(); ++place) gNotes->folders.emplace(paths[place], place);
  gNotes->recursive = units[batch.first].recursive;
  gNotes->entered.assign(paths.size(), false);
  outcome.result = QdfwRunScanner();
  outcome.document = EngineDocument(outcome.documentError);
  for (const int32_t type : kCountedTypes) outcome.counts[type] = gCounts[type];
  outcome.bytes = gBytes;
  outcome.detections = std::move(gDetections);
  gDetections.clear();
  outcome.named = std::move(gNotes->named);
  gNotes->named.clear();
  if (paths.size() > 1) outcome.entered = gNotes->entered;
  gNotes->folders.clear();
  outcome.done = true;
  return true;
}

// Whether a process that scanned a batch to this end takes no more.
bool StopsTaking(int32_t result) { return result == QDFW_SCANNING_ABORTED || result == QDFW_SCANNING_FAILED; }

// The next batch of the queue a process scans, or nothing when there is none for it.
std::optional<std::size_t> TakeBatch(const std::vector<std::size_t>& order, std::atomic<std::uint64_t>* next) {
  const std::uint64_t taken = next->fetch_add(1);
  if (taken >= order.size()) return std::nullopt;
  const std::size_t index = order[taken];
  // The top folder's scan is made even when interrupted (it stops at its first file):
  // its document is the one saved, holding what was scanned so far. It is taken first.
  if (gInterrupted != 0 && index != 0) return std::nullopt;
  return index;
}

// The parent's own scans of batches: their notes and sizes while it scans, and nothing of
// them left behind once it is done.
struct ParentScans {
  ScanNotes notes;
  hwscan::FileSizes sizes;
  ParentScans() {
    gNotes = &notes;
    gSizes = &sizes;
  }
  ParentScans(const ParentScans&) = delete;
  ParentScans& operator=(const ParentScans&) = delete;
  ~ParentScans() {
    platform::SetListingShare({}, {}, {});
    gNotes = nullptr;
    gSizes = nullptr;
    gCounts.clear();
    gDetections.clear();
    gBytes = 0;
  }
};

Message OutcomeMessage(std::uint64_t index, const UnitOutcome& outcome) {
  Message message;
  message.U32(kUnitDone);
  message.U64(index);
  message.U32(static_cast<std::uint32_t>(outcome.result));
  for (const int32_t type : kCountedTypes) {
    const auto counted = outcome.counts.find(type);
    message.U32(static_cast<std::uint32_t>(counted == outcome.counts.end() ? 0 : counted->second.first));
    message.U32(static_cast<std::uint32_t>(counted == outcome.counts.end() ? 0 : counted->second.second));
  }
  message.U64(outcome.bytes);
  message.U32(static_cast<std::uint32_t>(outcome.detections.size()));
  for (const Detection& d : outcome.detections) {
    message.Text(d.threat);
    message.Text(d.category);
    message.Text(d.item);
    message.Text(d.engineItem);
    message.U32(static_cast<std::uint32_t>(d.threatId));
  }
  message.U32(static_cast<std::uint32_t>(outcome.named.size()));
  for (const hwscan::NamedFile& file : outcome.named) {
    message.Text(file.item);
    message.U64(file.volume);
    message.U64(file.fileIndex);
    message.U64(file.bytes);
    message.U32(file.recorded ? 1u : 0u);
    message.U64(file.members);
    message.U64(file.membersFound);
  }
  std::string entered;
  for (const bool folder : outcome.entered) entered += folder ? '1' : '0';
  message.Text(entered);
  message.Text(outcome.document);
  message.U32(outcome.documentError);
  return message;
}

// A worker: its copy of the parent's engine, opened before the fork (the definitions are
// loaded once and their pages shared), scans batches from the queue until it is empty or
// the scan stops. It leaves the engine as it is: closing belongs to the parent, whose
// files the copy shares. Never returns.
[[noreturn]] void RunWorker(const std::vector<hwscan::Unit>& units, const std::vector<hwscan::Batch>& batches,
                            const std::vector<std::size_t>& order, std::atomic<std::uint64_t>* next, int out) {
  ::signal(SIGPIPE, SIG_IGN);
  // Ctrl-C and a hang-up reach a worker from the terminal and again from the parent, the
  // parent's end as SIGTERM: each time it only stops the scan at its next file.
  CatchInterrupts(false);
  const sigset_t held = InterruptSet();
  ::sigprocmask(SIG_UNBLOCK, &held, nullptr);
  ScanNotes notes;
  gNotes = &notes;
  hwscan::FileSizes sizes;
  gSizes = &sizes;
  while (const std::optional<std::size_t> index = TakeBatch(order, next)) {
    UnitOutcome outcome;
    std::string failure;
    if (!ScanBatch(units, batches[*index], outcome, failure)) {
      Message message;
      message.U32(kWorkerFailed);
      message.Text(failure);
      Send(out, message);
      // The others take no more batches.
      next->store(UINT64_MAX / 2);
      ::_exit(kExitFailed);
    }
    if (!Send(out, OutcomeMessage(*index, outcome))) break;
    if (StopsTaking(outcome.result)) break;
  }
  ::_exit(kExitClean);
}

bool ReadOutcome(Reader& in, UnitOutcome& outcome) {
  outcome.result = static_cast<int32_t>(in.Number<std::uint32_t>());
  for (const int32_t type : kCountedTypes) {
    const auto scanned = static_cast<int32_t>(in.Number<std::uint32_t>());
    const auto found = static_cast<int32_t>(in.Number<std::uint32_t>());
    outcome.counts[type] = {scanned, found};
  }
  outcome.bytes = in.Number<std::uint64_t>();
  const std::uint32_t detections = in.Number<std::uint32_t>();
  for (std::uint32_t i = 0; in.ok && i < detections; ++i) {
    Detection d;
    d.threat = in.Text();
    d.category = in.Text();
    d.item = in.Text();
    d.engineItem = in.Text();
    d.threatId = static_cast<int32_t>(in.Number<std::uint32_t>());
    outcome.detections.push_back(std::move(d));
  }
  const std::uint32_t named = in.Number<std::uint32_t>();
  for (std::uint32_t i = 0; in.ok && i < named; ++i) {
    hwscan::NamedFile file;
    file.item = in.Text();
    file.volume = in.Number<std::uint64_t>();
    file.fileIndex = in.Number<std::uint64_t>();
    file.bytes = in.Number<std::uint64_t>();
    file.recorded = in.Number<std::uint32_t>() != 0;
    file.members = in.Number<std::uint64_t>();
    file.membersFound = in.Number<std::uint64_t>();
    outcome.named.push_back(std::move(file));
  }
  for (const char folder : in.Text()) outcome.entered.push_back(folder == '1');
  outcome.document = in.Text();
  outcome.documentError = in.Number<std::uint32_t>();
  outcome.done = in.ok;
  return in.ok;
}

std::string WorkerEnd(int status) {
  if (WIFSIGNALED(status)) return std::string("ended by signal ") + std::to_string(WTERMSIG(status));
  return "ended with exit code " + std::to_string(WEXITSTATUS(status));
}

// The engine is open; it is closed here.
int ScanWithJobs(const hwscan::Options& options, const std::string& target, const std::vector<hwscan::Unit>& units,
                 const std::vector<hwscan::Batch>& batches, unsigned jobs, const std::string& windowsResults,
                 std::optional<std::set<std::string>> recordsBefore) {
  std::string error;
  // Loaded already when the walk outlasted the engine's opening (a load by a name already
  // loaded only counts it).
  hwscan::LoadSharedLibraries();
  // The path refused as one process would refuse it, before any scan.
  if (!PrepareScan({units.front().windows}, false)) {
    const DWORD code = platform::GetLastError();
    QdfwCloseDuviroDigine();
    return Fail("the engine refused the path " + target + ": " + SystemText(code));
  }
  std::vector<std::uint64_t> weights(batches.size());
  for (std::size_t b = 0; b < batches.size(); ++b) weights[b] = batches[b].weight;
  const std::vector<std::size_t> order = hwscan::WorkOrder(weights);
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(jobs, batches.size()));
  void* shared =
      ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    const int code = errno;
    QdfwCloseDuviroDigine();
    return Fail(std::string("cannot share the folder queue: ") + std::strerror(code));
  }
  auto* next = new (shared) std::atomic<std::uint64_t>(0);

  std::printf("Scanning %s\n", hwscan::Printable(gGivenTarget.empty() ? target : gGivenTarget).c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  const auto started = std::chrono::steady_clock::now();
  // What the parent's gathering thread and its own scans share.
  std::mutex sharedLock;
  std::string failure;
  auto failWith = [&](const std::string& text) {
    const std::lock_guard lock(sharedLock);
    if (failure.empty()) failure = text;
    next->store(UINT64_MAX / 2);
  };
  struct Worker {
    pid_t pid = -1;
    platform::UniqueFd fd;
    std::string pending;
    bool reaped = false;
  };
  // A worker that ended other than by its own exit code 0 fails the scan; the others take
  // no more batches.
  auto reap = [&](Worker& w) {
    int status = 0;
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    w.reaped = true;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    failWith("a scan process " + WorkerEnd(status));
  };
  // The parent scans too: it starts at once, warm, while each worker it forks first pays
  // for its start (the copy-on-write faults of its pages).
  std::vector<Worker> running;
  for (unsigned i = 1; i < workers; ++i) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      failWith(std::string("cannot start a scan process: ") + std::strerror(errno));
      break;
    }
    platform::UniqueFd readEnd(ends[0]);
    platform::UniqueFd writeEnd(ends[1]);
    // Held back until the worker has its own handler: an interrupt in between must not
    // end it.
    const sigset_t held = InterruptSet();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &held, &before);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A worker whose parent is gone stops as if interrupted: no one would read what it
      // finds, and its temporary copies are removed on the way out. A parent gone before
      // the request was made is seen by the look after it.
      if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(kExitFailed);
      // The parent is single-threaded here; its store connections are its own.
      platform::DropInheritedStores();
      readEnd.reset();
      for (Worker& w : running) w.fd.reset();
      RunWorker(units, batches, order, next, writeEnd.get());
    }
    const int forkError = errno;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    writeEnd.reset();
    if (pid < 0) {
      failWith(std::string("cannot start a scan process: ") + std::strerror(forkError));
      break;
    }
    running.push_back({.pid = pid, .fd = std::move(readEnd), .pending = {}});
  }

  hwscan::ProgressLine progress(stderr, ::isatty(STDERR_FILENO) != 0, TerminalWidth());
  auto showProgress = [&](std::size_t index, const UnitOutcome& outcome) {
    if (!progress.Enabled()) return;
    const std::lock_guard lock(sharedLock);
    const hwscan::Batch& batch = batches[index];
    const auto scanned = outcome.counts.find(kFiles);
    const std::size_t last = batch.joined.empty() ? batch.first + batch.count - 1 : batch.joined.back();
    progress.AddFiles(HostForm(units[last].windows.c_str()) + "/",
                      static_cast<std::uint64_t>(std::max(scanned == outcome.counts.end() ? 0 : scanned->second.first,
                                                          0)),
                      outcome.bytes);
  };
  // Each batch is scanned by one process: its slot is written once, by whichever thread
  // received it.
  std::vector<UnitOutcome> outcomes(batches.size());
  // An interrupt wakes the gathering thread through this pipe (the parent's own scan sees
  // it at its next file).
  platform::UniqueFd wakeRead, wakeWrite;
  if (int ends[2]; ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead.reset(ends[0]);
    wakeWrite.reset(ends[1]);
    gInterruptWake = wakeWrite.get();
  }
  // Gathers the workers' outcomes until every one has ended, and stops them on an interrupt.
  const auto gather = [&] {
    std::size_t open = running.size();
    bool forwarded = false;
    while (open > 0) {
      // An interrupt sent to the parent alone stops the workers too.
      if (gInterrupted != 0 && !forwarded) {
        forwarded = true;
        for (const Worker& w : running)
          if (!w.reaped) ::kill(w.pid, SIGINT);
      }
      std::vector<pollfd> polled;
      std::vector<Worker*> polledWorkers;
      for (Worker& w : running) {
        if (!w.fd) continue;
        polled.push_back({w.fd.get(), POLLIN, 0});
        polledWorkers.push_back(&w);
      }
      if (wakeRead && !forwarded) polled.push_back({wakeRead.get(), POLLIN, 0});
      if (::poll(polled.data(), polled.size(), -1) < 0) {
        if (errno == EINTR) continue;
        failWith(std::string("cannot wait for the scan processes: ") + std::strerror(errno));
        break;
      }
      // Only the pipes that are ready are read: a read of any other would wait for its
      // worker while the rest, their pipes full, wait for the parent. Each is served once
      // a round.
      for (std::size_t p = 0; p < polledWorkers.size(); ++p) {
        if (polled[p].revents == 0) continue;
        Worker& w = *polledWorkers[p];
        char buffer[65536];
        const ssize_t n = ::read(w.fd.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
          w.fd.reset();
          --open;
          reap(w);
          continue;
        }
        w.pending.append(buffer, static_cast<std::size_t>(n));
        while (w.pending.size() >= 4) {
          std::uint32_t size = 0;
          std::memcpy(&size, w.pending.data(), 4);
          if (w.pending.size() - 4 < size) break;
          Reader in{std::string_view(w.pending).substr(4, size)};
          const std::uint32_t kind = in.Number<std::uint32_t>();
          // A message that does not read whole, or names no batch of the queue, fails the
          // scan: what it would have said of its folders is unknown.
          bool read = false;
          if (kind == kWorkerFailed) {
            const std::string text = in.Text();
            read = in.ok && in.rest.empty();
            if (read) failWith(text);
          } else if (kind == kUnitDone) {
            const std::uint64_t index = in.Number<std::uint64_t>();
            UnitOutcome outcome;
            if (in.ok && index < outcomes.size() && ReadOutcome(in, outcome) && in.rest.empty()) {
              const std::size_t paths = batches[index].count + batches[index].joined.size();
              read = outcome.entered.size() == (paths > 1 ? paths : 0);
            }
            if (read) {
              showProgress(index, outcome);
              outcomes[index] = std::move(outcome);
            }
          }
          if (!read) failWith("a scan process sent a message that does not read");
          w.pending.erase(0, 4 + static_cast<std::size_t>(size));
        }
      }
    }
  };
  std::thread gatherer;
  {
    // The interrupt goes to the scanning thread, which passes it on through the pipe.
    const sigset_t held = InterruptSet();
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &held, &before);
    try {
      gatherer = std::thread(gather);
    } catch (const std::system_error&) {
      // No thread to be had: the workers scan it all while the parent gathers.
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  if (gatherer.joinable() || running.empty()) {
    const ParentScans scans;
    while (const std::optional<std::size_t> index = TakeBatch(order, next)) {
      UnitOutcome outcome;
      std::string refused;
      if (!ScanBatch(units, batches[*index], outcome, refused)) {
        failWith(refused);
        break;
      }
      showProgress(*index, outcome);
      const bool stops = StopsTaking(outcome.result);
      outcomes[*index] = std::move(outcome);
      if (stops) break;
    }
  }
  if (gatherer.joinable()) {
    gatherer.join();
  } else {
    gather();
  }
  gInterruptWake = -1;
  for (Worker& w : running) {
    w.fd.reset();
    if (!w.reaped) reap(w);
  }
  ::munmap(shared, sizeof(std::atomic<std::uint64_t>));
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  progress.Clear();
  if (!failure.empty()) {
    QdfwCloseDuviroDigine();
    return Fail(failure);
  }

  // A folder the walk would not enter (a threat, or one the user vouched for) was still
  // scanned; what was found below it is dropped, as one process never looks there.
  // Whether what was found below a folder is kept: its scan (one of its parts') counted
  // what it holds, or stopped before its end. An interrupted scan may not have come to
  // a folder below yet; what was scanned there is kept, as one process keeps what it
  // scanned so far.
  std::vector<bool> below(units.size(), false);
  // The batches as their kept scans took them, and which are kept. Each unit is decided in
  // the walk's order, after its parent: a joined batch's folders lie anywhere in the tree.
  std::vector<hwscan::Batch> taken = batches;
  struct Place {
    std::size_t batch = 0;
    std::size_t path = 0;  // among its scan's paths
  };
  std::vector<Place> placeOf(units.size());
  for (std::size_t b = 0; b < taken.size(); ++b) {
    const hwscan::Batch& batch = taken[b];
    // A unit split into parts is decided by its first part; any part's scan may enter it.
    for (std::size_t i = batch.first; i < batch.first + batch.count; ++i)
      if (batch.part == 0) placeOf[i] = {b, i - batch.first};
    for (std::size_t j = 0; j < batch.joined.size(); ++j) placeOf[batch.joined[j]] = {b, batch.count + j};
  }
  std::vector<bool> keptUnit(units.size(), false);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const int parent = units[i].parent;
    if (parent >= 0 && !below[static_cast<std::size_t>(parent)]) continue;
    keptUnit[i] = true;
    const hwscan::Batch& batch = taken[placeOf[i].batch];
    // Whether what its scan found below it is kept: the scan (one of its parts') counted
    // what it holds, or stopped before its end. An interrupted scan may not have come to a
    // folder below yet; what was scanned there is kept, as one process keeps what it
    // scanned so far.
    const auto enteredBy = [&](const UnitOutcome& outcome) {
      if (!outcome.done || outcome.result == QDFW_SCANNING_ABORTED) return true;
      if (!batch.joined.empty()) return static_cast<bool>(outcome.entered[placeOf[i].path]);
      return batch.count == 1 && (outcome.counts.at(kFiles).first > 0 || outcome.counts.at(kFolders).first > 1 ||
                                  outcome.counts.at(kArchiveMembers).first > 0);
    };
    const std::size_t first = placeOf[i].batch;
    for (std::size_t b = first; b < taken.size() && (b == first || (taken[b].first == i && taken[b].part > 0)); ++b)
      if (enteredBy(outcomes[b])) below[i] = true;
  }
  std::vector<bool> kept(taken.size(), false);
  for (std::size_t b = 0; b < taken.size(); ++b) {
    hwscan::Batch& batch = taken[b];
    // The folders of a run share their parent, and so whether the walk enters them.
    const bool runKept = keptUnit[batch.first];
    std::vector<std::size_t> joined;
    std::copy_if(batch.joined.begin(), batch.joined.end(), std::back_inserter(joined),
                 [&](std::size_t i) { return static_cast<bool>(keptUnit[i]); });
    if (!runKept && joined.empty()) continue;
    kept[b] = true;
    if (runKept && joined.size() == batch.joined.size()) continue;
    // Some of its folders lie where the walk does not enter: the others are scanned again
    // without them, which may have read a file first under another name.
    hwscan::Batch again = runKept ? batch : hwscan::Batch{.first = joined.front()};
    again.joined.assign(joined.begin() + (runKept ? 0 : 1), joined.end());
    UnitOutcome outcome;
    std::string refused;
    bool scanned = false;
    {
      const ParentScans scans;
      scanned = ScanBatch(units, again, outcome, refused);
    }
    if (!scanned) {
      QdfwCloseDuviroDigine();
      return Fail(refused);
    }
    batch = std::move(again);
    outcomes[b] = std::move(outcome);
  }
  QdfwCloseDuviroDigine();
  std::vector<hwscan::FolderDocument> documents;
  DWORD documentError = ERROR_SUCCESS;
  int32_t result = QDFW_SCANNING_SUCCESS;
  bool missing = false;
  std::string firstMissing;  // the first folder no process scanned
  std::vector<Detection> detections;
  std::vector<hwscan::NamedFile> named;
  // Which scan's document named which run of `named`.
  struct NamedBy {
    std::size_t end = 0;
    std::size_t document = 0;
  };
  std::vector<NamedBy> namedBy;
  for (std::size_t b = 0; b < taken.size(); ++b) {
    if (!kept[b]) continue;
    const hwscan::Batch& batch = taken[b];
    UnitOutcome& outcome = outcomes[b];
    if (!outcome.done) {
      if (!missing) firstMissing = units[batch.first].windows;
      missing = true;
      continue;
    }
    // A part of the top folder after the first counted and checked the top folder again.
    const bool top = batch.first == 0 && batch.part == 0;
    std::vector<std::string> roots;
    if (!top) {
      for (std::size_t i = batch.first; i < batch.first + batch.count; ++i) roots.push_back(units[i].windows);
      for (const std::size_t i : batch.joined) roots.push_back(units[i].windows);
    }
    if (outcome.result == QDFW_SCANNING_FAILED) {
      result = QDFW_SCANNING_FAILED;
    } else if (outcome.result == QDFW_SCANNING_ABORTED && result != QDFW_SCANNING_FAILED) {
      result = QDFW_SCANNING_ABORTED;
    } else if (outcome.result == QDFW_SCANNING_REBOOT_NEEDED && result == QDFW_SCANNING_SUCCESS) {
      result = QDFW_SCANNING_REBOOT_NEEDED;
    }
    for (const int32_t type : kCountedTypes) {
      gCounts[type].first += outcome.counts[type].first;
      gCounts[type].second += outcome.counts[type].second;
    }
    gBytes += outcome.bytes;
    // Each folder's own count and check were made as an entry of its parent's listing.
    gCounts[kFolders].first -= static_cast<int32_t>(roots.size());
    for (auto d = outcome.detections.begin(); d != outcome.detections.end();) {
      if (std::find(roots.begin(), roots.end(), d->engineItem) != roots.end()) {
        gCounts[kFolders].second -= 1;
        d = outcome.detections.erase(d);
      } else {
        ++d;
      }
    }
    for (Detection& d : outcome.detections) detections.push_back(std::move(d));
    for (hwscan::NamedFile& file : outcome.named) named.push_back(std::move(file));
    namedBy.push_back({named.size(), documents.size()});
    // A folder without its document leaves the scan without one: nothing is saved that
    // would pass for the whole.
    if (outcome.document.empty() && documentError == ERROR_SUCCESS) documentError = outcome.documentError;
    documents.push_back({std::move(roots), top, std::move(outcome.document)});
  }
  // A file met under several names was recorded where its scan opened it: each scan's
  // document is read for that only where it named such a file.
  if (const auto namedAgain = hwscan::NamedAgain(named); !namedAgain.empty()) {
    std::size_t begin = 0;
    for (const NamedBy& by : namedBy) {
      const auto first = named.begin() + static_cast<std::ptrdiff_t>(begin);
      const auto last = named.begin() + static_cast<std::ptrdiff_t>(by.end);
      begin = by.end;
      if (std::none_of(first, last, [&](const hwscan::NamedFile& file) {
            return file.recorded && namedAgain.count({file.volume, file.fileIndex}) != 0;
          }))
        continue;
      // A document that does not parse fails the merge below.
      hwscan::ForgetUnopened(first, last, documents[by.document].document);
    }
  }
  // A file met under names in several folders' scans is counted once, as one process counts
  // it, and read once: what was read within a later name is dropped.
  const hwscan::FilesCountedAgain again = hwscan::CountedAgain(named);
  gCounts[kFiles].first -= static_cast<int32_t>(again.files);
  gBytes -= std::min(gBytes, again.bytes);
  gCounts[kArchiveMembers].first -= static_cast<int32_t>(again.members);
  gCounts[kArchiveMembers].second -= static_cast<int32_t>(again.membersFound);
  std::erase_if(detections, [&](const Detection& d) { return hwscan::WithinCountedAgain(again, d.engineItem); });
  // Folders left unscanned: the scan stopped before it reached them.
  if (missing && result == QDFW_SCANNING_SUCCESS)
    result = gInterrupted != 0 ? QDFW_SCANNING_ABORTED : QDFW_SCANNING_FAILED;
  std::string failureReason;
  if (missing) {
    std::string host;
    if (!platform::ToHostPath(firstMissing, host)) host = firstMissing;
    failureReason =
        "folders were left unscanned, " + host + " first: the scan processes ended before they came to them";
  }
  std::stable_sort(detections.begin(), detections.end(), [](const Detection& a, const Detection& b) {
    return hwscan::WalkBefore(a.engineItem, b.engineItem);
  });
  gDetections = std::move(detections);

  std::string document;
  if (documentError != ERROR_SUCCESS || documents.empty()) {
    if (documentError == ERROR_SUCCESS) documentError = outcomes.front().documentError;
  } else if (!hwscan::MergeFolderDocuments(documents, again, document, error)) {
    std::fprintf(stderr, "hwscan: %s\n", hwscan::Printable(error).c_str());
    document.clear();
    documentError = QDFW_ERROR_XML;
  }
  return Finish(options, windowsResults,
                {.result = result,
                 .seconds = elapsed.count(),
                 .document = std::move(document),
                 .documentError = documentError,
                 .recordsBefore = std::move(recordsBefore),
                 .failure = std::move(failureReason)});
}

}  // namespace

int main(int argc, char** argv) {
  // The time zone named once, before any thread: unset, the C library looks at
  // /etc/localtime again at every local time conversion, and archive readers convert each
  // member's time. The same file is read, so no time printed changes.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
  const hwscan::Options defaults = DefaultOptions();
  hwscan::Options options;
  std::string error;
  if (!hwscan::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), defaults, options, error)) {
    std::fprintf(stderr, "hwscan: %s\nTry 'hwscan --help' for more information.\n", hwscan::Printable(error).c_str());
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

  // Before any file is opened: what real-time protection quarantines from now on may be
  // what it took from this scan.
  std::optional<std::set<std::string>> recordsBefore;
  if (const auto records = hwscan::ProtectionQuarantineRecords()) recordsBefore = hwscan::RecordIds(*records);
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
  if (options.results.empty()) {
    return Fail(
        "there is no state folder to save the results document in (HOME is not set): name a file with --results");
  }
  if (options.results == defaults.results && !MakeDefaultResultsPlace(defaults.resultsFolder, options.results, error)) {
    return Fail(error);
  }
  if (!CheckResultsPlace(options.results, error)) return Fail(error);
  if (!WindowsPath(options.results, windowsResults)) return Fail(options.results + " lies on no drive of the machine");

  const unsigned jobs = options.jobs != 0 ? options.jobs : CoreCount();
  InstallInterrupt();
  if (jobs > 1) {
    std::vector<hwscan::Unit> units;
    const std::optional<bool> listed = ListUnitsWhileOpening(options, target, windowsTarget, jobs, units, error);
    if (!listed) return Fail(error);
    if (*listed) {
      // Unless asked for, a process for every processor this one may run on, or one alone
      // for a tree too small to share out.
      const unsigned workers = options.jobs != 0 ? jobs : hwscan::WorkersWorthStarting(units, jobs);
      hwscan::GatherLightSubtrees(units, workers);
      std::vector<hwscan::Batch> batches = hwscan::MakeBatches(units, workers);
      hwscan::JoinBatchesOfSharedFiles(units, batches, workers);
      if (workers > 1 && batches.size() > 1)
        return ScanWithJobs(options, target, units, batches, workers, windowsResults, std::move(recordsBefore));
    }
  } else if (!OpenEngine(options, error)) {
    return Fail(error);
  }

  if (!PrepareScan({windowsTarget}, true)) {
    const DWORD code = platform::GetLastError();
    QdfwCloseDuviroDigine();
    return Fail("the engine refused the path " + target + ": " + SystemText(code));
  }

  hwscan::ProgressLine progress(stderr, ::isatty(STDERR_FILENO) != 0, TerminalWidth());
  gProgress = &progress;
  hwscan::FileSizes sizes;
  gSizes = &sizes;
  std::printf("Scanning %s\n", hwscan::Printable(gGivenTarget.empty() ? target : gGivenTarget).c_str());
  std::fflush(stdout);
  const auto started = std::chrono::steady_clock::now();
  const int32_t result = QdfwRunScanner();
  std::string failure = result == QDFW_SCANNING_FAILED ? platform::GetLastFailureText() : std::string();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  gSizes = nullptr;
  gProgress = nullptr;
  progress.Clear();
  DWORD documentError = ERROR_SUCCESS;
  std::string document = EngineDocument(documentError);
  QdfwCloseDuviroDigine();
  return Finish(options, windowsResults,
                {.result = result,
                 .seconds = elapsed.count(),
                 .document = std::move(document),
                 .documentError = documentError,
                 .recordsBefore = std::move(recordsBefore),
                 .failure = std::move(failure)});
}
