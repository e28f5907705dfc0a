// The Windows form of a host file name, and back. Linux names may hold what a Windows
// name cannot: bytes that are not UTF-8, control characters, \ : * ? " < > |, a final
// dot or space. Each such byte takes the private-use character U+F000 + byte (the form
// Linux file systems with Windows names use), so every host name has a Windows form and
// the scan, the cleaner and a restore reach exactly the file by it. A host name that
// already holds a character of that range has that character's bytes mapped the same
// way, so no two host names share a Windows form.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string WindowsNameOf(std::string_view hostName);
// The host name whose Windows form this is; a name that is no such form is its own.
std::string HostNameOf(std::string_view windowsName);

}  // namespace platform
