#include "services/scan/QuickScanFolders.h"

#include "platform/files.h"

namespace scansvc {

std::vector<std::string> UserQuickFolders(std::string_view hostHome) {
  std::vector<std::string> folders;
  if (hostHome.empty() || hostHome.front() != '/') return folders;
  std::string home(hostHome);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  for (const char* place : {"/Downloads", "/Desktop", "/.config/autostart", "/.local/bin"}) {
    // By name alone: nothing the user controls is looked at here (the service's bus loop
    // calls this), so a place behind a slow mount holds no one up.
    std::string path;
    if (platform::MachinePathOf(home + place, path)) folders.push_back(std::move(path));
  }
  return folders;
}

bool IsExistingFolder(const std::string& drivePath) {
  const DWORD attributes = platform::GetFileAttributes(drivePath);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace scansvc
