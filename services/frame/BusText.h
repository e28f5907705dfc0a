// Text sent on the bus must be valid UTF-8: file names and documents from the engine are
// repaired (each malformed byte becomes U+FFFD), never dropped.
//
// Host paths, whose names may hold any bytes, cross the bus by one rule both ways: each
// byte that is not part of valid UTF-8, and each byte of a character U+F000..U+F0FF,
// travels as the character U+F000 + byte (the form the platform gives such bytes in
// drive paths); every other byte as it is. A valid UTF-8 path without such characters is
// unchanged, and a backslash is never used, so drive paths ("C:\...", already valid
// text) cross as they are.
#pragma once

#include <string>
#include <string_view>

namespace svcframe {

std::string RepairUtf8(std::string_view text);

// The bus form of a host path's bytes.
std::string HostPathToBus(std::string_view hostPath);
// The bytes of a host path from its bus form; text holding no escaped byte is its own.
std::string HostPathFromBus(std::string_view text);

}  // namespace svcframe
