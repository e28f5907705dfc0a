#include "remediation/FileSupport.h"

#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace rem {

std::string FolderOfPath(const std::string& path) {
  const std::size_t cut = path.rfind('\\');
  if (cut == std::string::npos) return ".";
  // A drive's root keeps its backslash: "C:" alone names the drive's current folder.
  return cut == 2 && path[1] == ':' ? path.substr(0, 3) : path.substr(0, cut);
}

std::string NameOfPath(const std::string& path) {
  const std::size_t cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool EnsureFolderOf(const std::string& path) {
  const std::string folder = FolderOfPath(path);
  return FileUtils::CheckFolderExists(folder.c_str()) || FileUtils::FolderCreate(folder.c_str());
}

bool ForceDelete(const std::string& path) {
  static constexpr const char* kName = "FileUtils::ForceDelete";
  ScopeTrace trace(kName);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (platform::DeleteFile(path)) return true;
    trace.LogError("%s: failed to delete file<%s>, errCode=%d try=%d", kName, path, platform::GetLastError(), attempt);
    if (attempt == 2) break;
    bool readOnly = false;
    if (FileUtils::IsFileReadOnly(path.c_str(), readOnly) != 0) break;
    if (readOnly && !platform::SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL)) break;
  }
  return false;
}

}  // namespace rem
