// The file fix's remediation entry for the traces. The core's disinfection pass is not
// bound here, so every file takes the "not cleaned" branch: quarantine, except a file
// infector inside the Windows folder, which a move would break the system without.
#include <string>

#include "engine/common/CommonTrace.h"
#include "engine/common/DuviroDigineUtils.h"
#include "engine/common/ScopeTrace.h"
#include "engine/common/SystemData.h"
#include "engine/quarantine/FileFix.h"
#include "platform/text.h"

namespace quarantine {

int FileFix::RemediateFile(std::uint32_t kind, const char* path, bool encrypt, bool folderStream, bool& fileInfector,
                           bool hidden, bool transient, DWORD crc8Low, DWORD crc8High, const std::string& md5,
                           DWORD detectionType) {
  static constexpr const char* kName = "FileFix::RemediateFile";
  ScopeTrace trace(kName);
  const std::string file = path != nullptr ? path : "";
  if (fileInfector) {
    std::string windows;
    if (utils_ != nullptr && utils_->pSD != nullptr) {
      if (const char* folder = utils_->pSD->GetSpecialFolder("%WINDOWS%")) windows = folder;
    }
    if (!windows.empty() && windows.back() != '\\') windows += '\\';
    if (!windows.empty() && file.size() >= windows.size() &&
        platform::EqualsNoCase(std::string_view(file).substr(0, windows.size()), windows)) {
      trace.LogDebug("%s: could not disinfect file=<%s>; will leave it alone since it is in Windows folder", kName,
                     file);
      CommonTrace::GetInstance().SendEngineEvent(41, file.c_str(), 0);
      return kQuarantineLeftAlone;
    }
    trace.LogDebug("%s: could not disinfect file=<%s>; will quarantine it since it is NOT in Windows folder", kName,
                   file);
  }
  return MoveFileToQuarantine(kind, path, encrypt, 0, folderStream, fileInfector, hidden, transient, crc8Low, crc8High,
                              md5, detectionType);
}

bool FileFix::IsListedForNextBootDeletion(const char* path) {
  return path != nullptr && !scheduledPath_.empty() && platform::EqualsNoCase(scheduledPath_, path);
}

}  // namespace quarantine
