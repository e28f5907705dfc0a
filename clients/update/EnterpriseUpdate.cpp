// HwEnterpriseUpdate: manifest, choice, downloads into "Downloads", applies through the
// engine. Every failure ends the run with status 7 (2 when the callback stopped it) and
// FALSE; nothing is written outside the program folder's manifest and Downloads.
#include <cstdio>
#include <string>
#include <vector>

#include "clients/update/FtpTransfer.h"
#include "clients/update/HwEnterpriseUpdate.h"
#include "clients/update/UpdateLimits.h"
#include "clients/update/UpdatePlan.h"
#include "engine/api/Qdte.h"
#include "platform/atomic_file.h"
#include "platform/debug_output.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/handles.h"
#include "platform/modules.h"
#include "platform/text.h"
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

std::string Narrow(const char16_t* text) { return text == nullptr ? std::string() : platform::Utf16ToUtf8(text); }

std::string ProgramFolder() {
  std::string path;
  if (platform::GetModuleFileName(nullptr, path) == 0) return {};
  const std::size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void Debug(const std::string& line) { platform::OutputDebugString(line); }

// Logs why a session failed; true when it failed on the way to the server.
void LogSessionFailure(FetchResult result) {
  if (result == FetchResult::kNoSession) Debug("InternetOpen failed");
  if (result == FetchResult::kNoConnection) Debug("InternetConnect failed");
}

bool FetchManifest(const FtpServer& server, const std::string& localPath) {
  std::string bytes;
  int error = 0;
  const FetchResult result = FtpFetch(server, "manifest/manifest.xml", true, kMaxManifestBytes,
                                      [&bytes](std::string_view piece) {
                                        bytes.append(piece);
                                        return true;
                                      },
                                      error);
  if (result != FetchResult::kDone) {
    LogSessionFailure(result);
    char line[64];
    std::snprintf(line, sizeof line, "FtpGetFile failed for manifest, ErrorCode=%d", error);
    Debug(line);
    return false;
  }
  if (!platform::ReplaceFileContents(localPath, bytes)) {
    Debug("Could not write " + localPath);
    return false;
  }
  return true;
}

// The manifest's choice for the installed version; false when it cannot be read.
bool ReadChoice(const std::string& manifestPath, long currentVersion, std::vector<OfferedPackage>& chosen) {
  CHwEnterpriseUpdateManifestFactory factory;
  if (factory.Initialize(manifestPath) != 1) {
    Debug("The manifest cannot be read");
    return false;
  }
  try {
    const std::unique_ptr<CHwEnterpriseTovik> tovik = factory.GetEnterpriseTovik();
    if (tovik == nullptr) {
      Debug("The manifest holds no package list");
      return false;
    }
    const auto packages = tovik->GetUpdatePackages(static_cast<std::int32_t>(currentVersion));
    if (packages.size() > kMaxPackages) {
      Debug("The manifest lists too many packages");
      return false;
    }
    for (const auto& package : packages) chosen.push_back({package->Version(), package->Url(), package->FileSize()});
  } catch (const CHwComError& error) {
    Debug("The manifest's packages cannot be read");
    return false;
  }
  return true;
}

class Downloads {
 public:
  Downloads(std::string folderPath, const FtpServer& server, const Progress& progress)
      : path_(std::move(folderPath)), server_(server), progress_(progress) {
    folder_ = platform::OpenFolderNoFollow(path_, platform::NameMatch::Exact);
  }
  ~Downloads() {
    for (const std::string& name : kept_) platform::DeleteFileAt(folder_, name, nullptr);
    if (folder_ != INVALID_HANDLE_VALUE) platform::CloseHandle(folder_);
  }
  bool Open() const { return folder_ != INVALID_HANDLE_VALUE; }

  // Fetches the package into the folder; the status to report on failure (7 or 2).
  int Fetch(const PlannedPackage& package) {
    platform::DeleteFileAt(folder_, package.fileName, nullptr);  // "always create"
    HANDLE file = platform::CreateFileAt(folder_, package.fileName);
    if (file == INVALID_HANDLE_VALUE) {
      Debug("Could not create " + Local(package));
      return kEnterpriseFailed;
    }
    kept_.push_back(package.fileName);
    long received = 0;
    bool stopped = false;
    bool writeFailed = false;
    int error = 0;
    const FetchResult result = FtpFetch(
        server_, "def/" + package.fileName, false, kMaxPackageBytes,
        [&](std::string_view piece) {
          received += static_cast<long>(piece.size());
          if (!progress_(kEnterpriseDownloading, package.fileSize, received)) {
            stopped = true;
            return false;
          }
          DWORD written = 0;
          if (!platform::WriteFile(file, piece.data(), static_cast<DWORD>(piece.size()), &written) ||
              written != piece.size()) {
            writeFailed = true;
            return false;
          }
          return true;
        },
        error);
    // The end of the data is reported too.
    if (result == FetchResult::kDone && !progress_(kEnterpriseDownloading, package.fileSize, received)) stopped = true;
    const bool flushed = platform::FlushFileBuffers(file);
    platform::CloseHandle(file);
    if (stopped) return kEnterpriseStopped;
    if (result != FetchResult::kDone || writeFailed || !flushed) {
      LogSessionFailure(result);
      Debug("The package " + package.fileName + " could not be fetched, ErrorCode=" + std::to_string(error));
      return kEnterpriseFailed;
    }
    return kEnterpriseDownloading;
  }

  // Applies a fetched package and removes it; false when the engine refused it.
  bool Apply(const PlannedPackage& package) {
    progress_(kEnterpriseApplying);
    const std::u16string path = platform::Utf8ToUtf16(Local(package));
    const bool applied = QdfwApplyDefinitionUpdateW(path.c_str()) != FALSE;
    if (!applied) Debug("The engine refused the package " + package.fileName);
    return applied;
  }

 private:
  std::string Local(const PlannedPackage& package) const { return path_ + "\\" + package.fileName; }

  std::string path_;
  const FtpServer& server_;
  const Progress& progress_;
  HANDLE folder_ = INVALID_HANDLE_VALUE;
  std::vector<std::string> kept_;  // fetched in this run; removed at its end
};

int DownloadAndApplyPackages(const UpdatePlan& plan, const std::string& programFolder, const FtpServer& server,
                             const Progress& progress) {
  if (plan.packages.empty()) {
    progress(kEnterpriseNothingNewer);
    return TRUE;
  }
  Downloads downloads(programFolder + "\\Downloads", server, progress);
  if (!downloads.Open()) {
    Debug("The Downloads folder cannot be opened");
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

int Run(long currentVersion, const FtpServer& server, const Progress& progress) {
  const std::string folder = ProgramFolder();
  const std::string manifestPath = folder + "\\manifest.xml";
  std::vector<OfferedPackage> chosen;
  if (folder.empty() || !FetchManifest(server, manifestPath) || !ReadChoice(manifestPath, currentVersion, chosen)) {
    progress(kEnterpriseFailed);
    return FALSE;
  }
  const UpdatePlan plan = PlanUpdate(std::move(chosen), currentVersion);
  if (plan.refused) {
    Debug("The manifest names a package outside the Downloads folder");
    progress(kEnterpriseFailed);
    return FALSE;
  }
  return DownloadAndApplyPackages(plan, folder, server, progress);
}

}  // namespace
}  // namespace hweu

HWEU_API int HwEnterpriseUpdate(long currentVersion, const char16_t* server, int port, const char16_t* user,
                                const char16_t* password, EnterpriseUpdateProgressCallback callback) {
  const hweu::Progress progress(callback);
  try {
    hweu::FtpServer ftp{hweu::Narrow(server), port, hweu::Narrow(user), hweu::Narrow(password)};
    return hweu::Run(currentVersion, ftp, progress);
  } catch (...) {
    platform::OutputDebugString("HwEnterpriseUpdate: Caught exception");
    progress(kEnterpriseFailed);
    return FALSE;
  }
}
