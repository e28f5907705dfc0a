// The drive map of the machine root: which host folder each drive letter stands for.
// File "drives" in the machine root, one drive a line: "C: /host/folder [key=value ...]"
// (a host folder holding blanks is written in double quotes). Without the file, the
// default machine maps C: to the host's root.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace platform {

struct Drive {
  char letter = 'C';  // upper case
  std::string hostFolder;
  std::map<std::string, std::string> properties;  // later: type, bus, media, device
};

// The drive of a letter in either case, from the machine root in force.
std::optional<Drive> FindDrive(char letter);

}  // namespace platform
