#include "services/scan/QuickScanFolders.h"

#include "platform/files.h"

namespace scansvc {

std::vector<std::string> UserQuickFolders(std::string_view hostHome) {
  std::vector<std::string> folders;
  if (hostHome.empty() || hostHome.front() != '/') return folders;
  std::string home(hostHome);
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  for (const char* place : {"/Downloads", "/Desktop", "/.config/autostart", "/.local/bin"}) {
    std::string path;
    if (!platform::MachinePathOf(home + place, path)) continue;
    // Only folders: a place the user never made is nothing left unscanned.
    const DWORD attributes = platform::GetFileAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      folders.push_back(std::move(path));
  }
  return folders;
}

}  // namespace scansvc
