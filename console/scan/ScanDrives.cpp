#include "console/scan/ScanDrives.h"

#include "platform/drives.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace hwconsole {

ScanDriveList ListScanDrives() {
  ScanDriveList list;
  const DWORD mask = platform::GetLogicalDrives();
  if (mask == 0) {
    std::string text;
    if (!platform::FormatSystemMessage(platform::GetLastError(), text)) text = "Unknown error";
    list.error = text;
    return list;
  }
  for (int bit = 0; bit < 26; ++bit) {
    if ((mask & (DWORD{1} << bit)) == 0) continue;
    const std::string name = {static_cast<char>('A' + bit), ':'};
    const UINT type = platform::GetDriveType(name + "\\");
    if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_CDROM || type == DRIVE_NO_ROOT_DIR)
      list.drives.push_back({name, type});
  }
  return list;
}

std::optional<std::string> DrivePathOfFolder(std::string_view hostFolder) {
  std::string windowsPath;
  if (!platform::FromHostPath(hostFolder, windowsPath)) return std::nullopt;
  return windowsPath;
}

}  // namespace hwconsole
