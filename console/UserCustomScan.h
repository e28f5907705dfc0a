// What the Custom Scan page covers, as this user chose it: the five areas and the folders
// (drive paths), kept in the user's own state folder, since the machine's custom profile
// is root's. A custom scan hands them to the scan service with the scan call.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace hwconsole {

struct CustomScanPath {
  std::string path;  // a drive path
  bool enabled = false;
};

struct CustomScanProfile {
  bool systemMemory = false;
  bool registry = false;
  bool cookies = false;
  bool bootSectors = false;
  bool rootkits = false;
  std::vector<CustomScanPath> paths;
};

// The areas as the scan call takes them: 1 memory, 2 registry, 4 cookies, 8 boot sectors,
// 16 rootkits.
int CustomScanAreas(const CustomScanProfile& profile);
// The ticked folders.
QStringList CustomScanFolders(const CustomScanProfile& profile);

// The user's choice; none when the user has kept none yet (or it cannot be read).
std::optional<CustomScanProfile> LoadUserCustomScan();
// Keeps the choice; empty when kept, else why it was not.
QString SaveUserCustomScan(const CustomScanProfile& profile);

// The scan call's areas and folders for the user's kept choice; while the user has kept
// none, none of either (the machine's custom profile). None when the kept choice ticks
// nothing a scan covers (boot sectors alone: this machine has none).
struct CustomScanCall {
  int areas = 0;
  QStringList folders;
};
std::optional<CustomScanCall> UserCustomScanCall();

// Why a custom scan with no area and no folder ticked is not started.
inline constexpr const char* kNothingToScanText =
    "Nothing is chosen to scan: tick an area or a folder on the Custom Scan page.";

}  // namespace hwconsole
