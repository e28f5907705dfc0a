// The drive map of the machine root: which host folder each drive letter and each
// network share stands for, with the properties Windows reports for the drive.
// File "drives" in the machine root, one entry a line:
//   C: /host/folder [key=value ...]          a drive letter
//   \\server\share /host/folder               a network share (UNC paths)
//   C:\folder\name /host/place               a place: a file or folder of a drive kept
//                                            elsewhere on the host (an installed suite's
//                                            program folder spread over /etc and /var/lib)
// A host folder holding blanks is written in double quotes; "#" starts a comment line.
// Without the file, the default machine maps C: to the host's root.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

namespace platform {

// What the media check of a drive answers.
enum class MediaState { Present, Absent, Unchecked };

struct Drive {
  char letter = 'C';  // upper case
  std::string hostFolder;
  std::map<std::string, std::string> properties;  // every key=value as written, keys lower case
  UINT type = 3;                                  // DRIVE_FIXED; see platform/drives.h
  int busType = 11;                               // STORAGE_BUS_TYPE; -1: the device answers no property query
  MediaState media = MediaState::Present;
  bool openable = true;  // whether its volume opens for reading
  std::string device;    // the name QueryDosDevice gives, e.g. \Device\HarddiskVolume1
};

struct Share {
  std::string server;
  std::string name;
  std::string hostFolder;
};

struct Place {
  std::string windows;  // full path, without a final backslash
  std::string hostFolder;
};

// The place holding a full Windows path: the longest one that is the path or a folder
// above it, compared without regard to case.
std::optional<Place> FindPlace(std::string_view fullPath);
// The place whose host folder holds a host path, the longest.
std::optional<Place> FindPlaceOfHost(std::string_view hostPath);

// The drive of a letter in either case, from the machine root in force.
std::optional<Drive> FindDrive(char letter);
// Every drive, sorted by letter.
std::vector<Drive> AllDrives();
// The share \\server\name, both compared without regard to case.
std::optional<Share> FindShare(std::string_view server, std::string_view name);

}  // namespace platform
