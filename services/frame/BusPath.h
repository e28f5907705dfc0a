// A path a caller sends names a file by itself: an absolute host path ("/home/a/x", in the
// bus form of BusText.h) or an absolute drive path ("C:\x", "\\server\share\x"). A
// service never takes one relative to its own folder.
#pragma once

#include <string>
#include <string_view>

namespace svcframe {

// The error of a path that is empty, relative or holds a NUL.
inline constexpr const char* kPathNotAbsoluteError = "org.harrowind.Error.PathNotAbsolute";
// The error of a host path that lies on no drive of the machine.
inline constexpr const char* kPathOnNoDriveError = "org.harrowind.Error.PathOnNoDrive";

// The drive path of a path a caller sent to method; throws sdbus::Error with one of the
// errors above.
std::string MachinePathFromBus(std::string_view method, std::string_view given);

}  // namespace svcframe
