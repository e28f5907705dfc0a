// Deleting one listed path at boot: the path is checked, reached without following a
// link in any component, its read-only bit cleared, and deleted; what fails falls back
// on the rootkit engine's device when that is open.
#pragma once

#include <string>
#include <string_view>

namespace qdbd {

class BootLog;
class RootkitDevice;

enum class PathCheck { Ok, NotDeviceForm, BadComponents };

// The drive path of a listed device path, when it is canonical: every component named,
// none "." or "..", a single final backslash at most, on a drive of this machine, and
// below the drive's root.
PathCheck ToDrivePath(std::string_view devicePath, std::string& drivePath);

// Deletes the object at drivePath (a file, a folder or a link, as it is). devicePath is
// the form logged and handed to the fallback. True when the object is gone.
bool DeleteListedPath(std::string_view devicePath, std::string_view drivePath, bool isFolder, BootLog& log,
                      RootkitDevice& device);

}  // namespace qdbd
