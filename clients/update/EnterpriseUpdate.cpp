// HwEnterpriseUpdate: manifest, choice, downloads into "Downloads", applies through the
// engine. Every failure ends the run with status 7 (2 when the callback stopped it) and
// FALSE; nothing is written outside the program folder's manifest and Downloads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "clients/update/EnterpriseUpdate.h"
#include "clients/update/FtpTransfer.h"
#include "clients/update/UpdateLimits.h"
#include "clients/update/UpdatePlan.h"
#include "include/Qdte.h"
#include "platform/atomic_file.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/program_folder.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "xml/HwComError.h"
#include "xml/HwUpdateManifest.h"

namespace hweu {
namespace {

class Progress {
 public:
  explicit Progress(EnterpriseUpdateProgressCallback callback) : callback_(callback) {}
  bool operator()(int status, long total = 0, long soFar = 0) const {
    return callback_ == nullptr || callback_(status, total, soFar) != 0;
  }

 private:
  EnterpriseUpdateProgressCallback callback_;
};

using platform::Narrow;

void Debug(const std::string& line) { platform::OutputDebugString(line); }

// A failure that ends the run: why, for the caller's line, and for the debugger output.
void Failed(const std::string& why) {
  platform::SetLastFailureText(why);
  Debug(why);
}

constexpr const char* kManifestPath = "manifest/manifest.xml";

// Logs why a transfer failed on the way to the server or in time.
void LogFetchFailure(FetchResult result) {
  if (result == FetchResult::kNoSession) Debug("InternetOpen failed");
  if (result == FetchResult::kNoConnection) Debug("InternetConnect failed");
  if (result == FetchResult::kTooSlow) Debug("The server sent too slowly, or for too long");
}

// The deadlines of one run: each transfer has its own, and all of them together the run's.
class RunDeadlines {
 public:
  explicit RunDeadlines(const TransferLimits& limits)
      : limits_(limits), end_(std::chrono::steady_clock::now() + limits.run) {}
  TransferTimes For(std::chrono::milliseconds own) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return {limits_.connect, std::min(own, left), limits_.minimumRate, limits_.rateWindow};
  }
  const TransferLimits& limits() const { return limits_; }

 private:
  TransferLimits limits_;
  std::chrono::steady_clock::time_point end_;
};

// kEnterpriseDownloading when the manifest is in place; kEnterpriseStopped or
// kEnterpriseFailed.
int FetchManifest(const FtpServer& server, const RunDeadlines& deadlines, const std::string& localPath,
                  const Progress& progress) {
  std::string bytes;
  const FetchOutcome fetched = FtpFetch(server,
                                        {.remotePath = kManifestPath,
                                         .ascii = true,
                                         .maxBytes = kMaxManifestBytes,
                                         .times = deadlines.For(deadlines.limits().manifest),
                                         .wanted = [&progress] { return progress(kEnterpriseDownloading); }},
                                        [&bytes](std::string_view piece) {
                                          bytes.append(piece);
                                          return true;
                                        });
  if (fetched.result == FetchResult::kStopped) return kEnterpriseStopped;
  if (fetched.result != FetchResult::kDone) {
    LogFetchFailure(fetched.result);
    char line[64];
    std::snprintf(line, sizeof line, "FtpGetFile failed for manifest, ErrorCode=%d", fetched.error);
    Debug(line);
    Failed(std::string(kManifestPath) + ": " + fetched.reason);
    return kEnterpriseFailed;
  }
  if (!platform::ReplaceFileContents(localPath, bytes)) {
    Failed("could not write " + platform::HostPathText(localPath));
    return kEnterpriseFailed;
  }
  return kEnterpriseDownloading;
}

// The manifest's choice for the installed version; false when it cannot be read.
bool ReadChoice(const std::string& manifestPath, long currentVersion, std::vector<OfferedPackage>& chosen) {
  CHwEnterpriseUpdateManifestFactory factory;
  const std::string manifest = kManifestPath;
  if (factory.Initialize(manifestPath) != 1) {
    Failed(manifest + ": not a manifest (it does not parse)");
    return false;
  }
  try {
    const std::unique_ptr<CHwEnterpriseTovik> tovik = factory.GetEnterpriseTovik();
    if (tovik == nullptr) {
      Failed(manifest + ": holds no package list");
      return false;
    }
    const auto packages = tovik->GetUpdatePackages(static_cast<std::int32_t>(currentVersion));
    if (packages.size() > kMaxPackages) {
      Failed(manifest + ": lists more than " + std::to_string(kMaxPackages) + " packages");
      return false;
    }
    for (const auto& package : packages) chosen.push_back({package->Version(), package->Url(), package->FileSize()});
  } catch (const CHwComError& error) {
    Failed(manifest + ": a package lacks its version, URL or size");
    return false;
  }
  return true;
}

class Downloads {
 public:
  Downloads(std::string folderPath, const FtpServer& server, const RunDeadlines& deadlines, const Progress& progress)
      : path_(std::move(folderPath)), server_(server), deadlines_(deadlines), progress_(progress) {
    folder_.reset(platform::OpenFolderNoFollow(path_, platform::NameMatch::Exact));
  }
  ~Downloads() {
    // A download left behind is removed by the next run's "always create".
    for (const std::string& name : kept_) static_cast<void>(platform::DeleteFileAt(folder_.get(), name, nullptr));
  }
  bool Open() const { return folder_.get() != INVALID_HANDLE_VALUE; }

  // Fetches the package and its signature into the folder; the status to report on
  // failure (7 or 2). The core checks the signature when the package is applied.
  int Fetch(const PlannedPackage& package) {
    long received = 0;
    bool stopped = false;
    const auto stillWanted = [&] {
      stopped = !progress_(kEnterpriseDownloading, package.fileSize, received);
      return !stopped;
    };
    const auto reportPiece = [&](std::string_view piece) {
      received += static_cast<long>(piece.size());
      return stillWanted();
    };
    const std::string remote = "def/" + package.fileName;
    if (!FetchFile(package.fileName, remote, kMaxPackageBytes, reportPiece, stillWanted)) {
      if (stopped) return kEnterpriseStopped;
      Debug("The package " + package.fileName + " could not be fetched, ErrorCode=" + std::to_string(error_));
      Failed(remote + ": " + reason_);
      return kEnterpriseFailed;
    }
    // The end of the data is reported too.
    if (!progress_(kEnterpriseDownloading, package.fileSize, received)) return kEnterpriseStopped;
    const std::string signature = SignatureName(package.fileName);
    if (!FetchFile(
            signature, "def/" + signature, kMaxSignatureBytes, [](std::string_view) { return true; }, stillWanted)) {
      if (stopped) return kEnterpriseStopped;
      Debug("The signature of the package " + package.fileName +
            " could not be fetched, ErrorCode=" + std::to_string(error_));
      Failed("def/" + signature + ": " + reason_ + " (every package needs its signature)");
      return kEnterpriseFailed;
    }
    return kEnterpriseDownloading;
  }

  // Applies a fetched package and removes it; false when the engine refused it.
  bool Apply(const PlannedPackage& package) {
    progress_(kEnterpriseApplying);
    const std::u16string path = platform::Utf8ToUtf16(Local(package.fileName));
    platform::SetLastFailureText("");
    const bool applied = QdfwApplyDefinitionUpdateW(path.c_str()) != FALSE;
    if (!applied) {
      Debug("The engine refused the package " + package.fileName);
      // The engine's own reason (the signature, the version) where it gave one.
      if (platform::GetLastFailureText().empty()) Failed("the scan engine refused def/" + package.fileName);
    }
    return applied;
  }

 private:
  std::string Local(const std::string& name) const { return path_ + "\\" + name; }

  // Fetches remote into the folder as name (kept for removal at the end of the run);
  // false when it could not be created, fetched or written, or when sink stopped it.
  bool FetchFile(const std::string& name, const std::string& remote, std::size_t maxBytes, const PieceSink& sink,
                 const StillWanted& wanted) {
    error_ = 0;
    reason_.clear();
    // "always create": an entry that stays makes the create below fail, which is reported.
    static_cast<void>(platform::DeleteFileAt(folder_.get(), name, nullptr));
    platform::UniqueHandle file(platform::CreateFileAt(folder_.get(), name));
    if (file.get() == INVALID_HANDLE_VALUE) {
      Debug("Could not create " + Local(name));
      reason_ = "could not create " + platform::HostPathText(Local(name));
      return false;
    }
    kept_.push_back(name);
    bool writeFailed = false;
    const FetchOutcome fetched =
        FtpFetch(server_,
                 {.remotePath = remote,
                  .maxBytes = maxBytes,
                  .times = deadlines_.For(deadlines_.limits().package),
                  .wanted = wanted},
                 [&](std::string_view piece) {
                   if (!sink(piece)) return false;
                   DWORD written = 0;
                   writeFailed =
                       !platform::WriteFile(file.get(), piece.data(), static_cast<DWORD>(piece.size()), &written) ||
                       written != piece.size();
                   return !writeFailed;
                 });
    error_ = fetched.error;
    reason_ = fetched.reason;
    const FetchResult result = fetched.result;
    const bool flushed = platform::FlushFileBuffers(file.get());
    file.reset();
    if (result != FetchResult::kStopped) LogFetchFailure(result);
    if (writeFailed || !flushed) reason_ = "could not write " + platform::HostPathText(Local(name));
    return result == FetchResult::kDone && !writeFailed && flushed;
  }

  std::string path_;
  const FtpServer& server_;
  const RunDeadlines& deadlines_;
  const Progress& progress_;
  platform::UniqueHandle folder_;
  std::vector<std::string> kept_;  // fetched in this run; removed at its end
  int error_ = 0;                  // the last transfer's error number
  std::string reason_;             // why the last transfer failed
};

int DownloadAndApplyPackages(const UpdatePlan& plan, const std::string& programFolder, const FtpServer& server,
                             const RunDeadlines& deadlines, const Progress& progress) {
  if (plan.packages.empty()) {
    progress(kEnterpriseNothingNewer);
    return TRUE;
  }
  Downloads downloads(programFolder + "\\Downloads", server, deadlines, progress);
  if (!downloads.Open()) {
    Failed("the folder " + platform::HostPathText(programFolder + "\\Downloads") + " cannot be opened");
    progress(kEnterpriseFailed);
    return FALSE;
  }
  const auto fail = [&progress](int status) {
    progress(status);
    return FALSE;
  };
  if (plan.fetchAllFirst) {
    for (const PlannedPackage& package : plan.packages)
      if (const int status = downloads.Fetch(package); status != kEnterpriseDownloading) return fail(status);
    for (const PlannedPackage& package : plan.packages)
      if (!downloads.Apply(package)) return fail(kEnterpriseFailed);
  } else {
    for (const PlannedPackage& package : plan.packages) {
      if (const int status = downloads.Fetch(package); status != kEnterpriseDownloading) return fail(status);
      if (!downloads.Apply(package)) return fail(kEnterpriseFailed);
    }
  }
  progress(kEnterpriseAllApplied);
  return TRUE;
}

int Run(long currentVersion, const FtpServer& server, const Progress& progress, const TransferLimits& limits) {
  const RunDeadlines deadlines(limits);
  const std::string folder = platform::ProgramFolder();
  const std::string manifestPath = folder + "\\manifest.xml";
  std::vector<OfferedPackage> chosen;
  if (folder.empty()) {
    Failed("the program folder is unknown");
    progress(kEnterpriseFailed);
    return FALSE;
  }
  if (const int fetched = FetchManifest(server, deadlines, manifestPath, progress); fetched != kEnterpriseDownloading) {
    progress(fetched);
    return FALSE;
  }
  if (!ReadChoice(manifestPath, currentVersion, chosen)) {
    progress(kEnterpriseFailed);
    return FALSE;
  }
  const UpdatePlan plan = PlanUpdate(std::move(chosen), currentVersion);
  if (plan.refused) {
    Failed(std::string(kManifestPath) + ": names a package outside the Downloads folder");
    progress(kEnterpriseFailed);
    return FALSE;
  }
  return DownloadAndApplyPackages(plan, folder, server, deadlines, progress);
}

}  // namespace

int EnterpriseUpdate(long currentVersion, const EnterpriseServer& server, EnterpriseUpdateProgressCallback callback,
                     const TransferLimits& limits) {
  const Progress progress(callback);
  try {
    const FtpServer ftp{Narrow(server.host), server.port, Narrow(server.user), Narrow(server.password)};
    return Run(currentVersion, ftp, progress, limits);
  } catch (...) {
    platform::OutputDebugString("HwEnterpriseUpdate: Caught exception");
    platform::SetLastFailureText("an internal error in the update client");
    progress(kEnterpriseFailed);
    return FALSE;
  }
}

}  // namespace hweu

HWEU_API int HwEnterpriseUpdate(long currentVersion, const char16_t* server, int port, const char16_t* user,
                                const char16_t* password, EnterpriseUpdateProgressCallback callback) {
  return hweu::EnterpriseUpdate(currentVersion, {.host = server, .port = port, .user = user, .password = password},
                                callback, hweu::TransferLimits{});
}
