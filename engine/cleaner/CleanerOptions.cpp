#include "engine/cleaner/CleanerOptions.h"

#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "platform/errors.h"

namespace {

// Process-wide, set at open or configuration time before any clean runs.
std::string& QuarantineFolder() {
  static std::string folder;
  return folder;
}
QdfwCleanerProgressCallbackW gProgressCallback = nullptr;
QdfwQuarantineActionCallbackW gActionCallback = nullptr;

constexpr DWORD kErrorBadArgument = 16007;

}  // namespace

bool CleanerOptions::SetQuarantineFolder(const char* folder) {
  static constexpr const char* kName = "CleanerOptions::SetQuarantineFolder";
  ScopeTrace trace(kName);
  if (folder == nullptr || *folder == '\0') {
    trace.LogError("%s: Empty or NULL quarantine folder<%X>\n", kName, folder);
    platform::SetLastError(kErrorBadArgument);
    return false;
  }
  if (!FileUtils::CheckFolderExists(folder)) FileUtils::FolderCreate(folder);
  if (!FileUtils::CheckFolderExists(folder)) {
    trace.LogError("%s: Failed to create quarantine folder\n", kName);
    platform::SetLastError(kErrorBadArgument);
    return false;
  }
  trace.LogMessage("%s: Setting quarantine folder to=%s\n", kName, folder);
  QuarantineFolder() = folder;
  return true;
}

const std::string& CleanerOptions::GetQuarantineFolder() { return QuarantineFolder(); }

void CleanerOptions::SetCleanerProgressCallback(QdfwCleanerProgressCallbackW callback) {
  gProgressCallback = callback;
}
QdfwCleanerProgressCallbackW CleanerOptions::GetCleanerProgressCallback() { return gProgressCallback; }
bool CleanerOptions::SetQuarantineActionCallback(QdfwQuarantineActionCallbackW callback) {
  gActionCallback = callback;
  return true;
}
QdfwQuarantineActionCallbackW CleanerOptions::GetQuarantineActionCallback() { return gActionCallback; }
