#include "services/frame/BusPath.h"

#include <sdbus-c++/sdbus-c++.h>

#include "platform/files.h"
#include "services/frame/BusText.h"

namespace svcframe {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsAbsoluteDrivePath(std::string_view path) {
  const bool drive = path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || (path.size() >= 3 && path[0] == '\\' && path[1] == '\\');
}

}  // namespace

std::string MachinePathFromBus(std::string_view method, std::string_view given) {
  const bool host = !given.empty() && given[0] == '/';
  const std::string path = host ? HostPathFromBus(given) : std::string(given);
  // A NUL would cut the host path short: the byte, or in a drive path the character the
  // platform gives it (U+F000).
  const bool nul = path.find('\0') != std::string::npos || (!host && path.find("\xEF\x80\x80") != std::string::npos);
  if (nul || (!host && !IsAbsoluteDrivePath(path))) {
    throw sdbus::Error(kPathNotAbsoluteError,
                       std::string(method) + ": \"" + RepairUtf8(given) + "\" is no absolute host path or drive path");
  }
  std::string machinePath;
  if (!platform::MachinePathOf(path, machinePath)) {
    throw sdbus::Error(kPathOnNoDriveError,
                       std::string(method) + ": " + RepairUtf8(given) + " lies on no drive of the machine");
  }
  return machinePath;
}

}  // namespace svcframe
