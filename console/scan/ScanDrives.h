// The drives a full scan covers and the drive form of a folder the user picks: the scan
// windows show and store drive paths ("C:\Users"), never host paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hwconsole {

struct ScanDrive {
  std::string name;   // "C:"
  unsigned type = 0;  // the platform's DRIVE_* type
};

struct ScanDriveList {
  std::vector<ScanDrive> drives;
  // Set when the machine's drives could not be listed: the system's text of the error.
  std::optional<std::string> error;
};

// Fixed, removable, CD and no-root drives from A upwards; network drives, RAM disks and
// drives of unknown type are left out.
ScanDriveList ListScanDrives();

// The drive path of a host folder; none for one outside every drive.
std::optional<std::string> DrivePathOfFolder(std::string_view hostFolder);

}  // namespace hwconsole
