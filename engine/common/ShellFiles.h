// What the shell tells of a file: the target of a shortcut, and whether the system
// protects the file. Shared by the engine's service object and the remediation library,
// which log them under the service object's names.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace shellfiles {

// The target of a shortcut file in its long form, cut to targetChars - 1 UTF-16 units.
// E_FAIL for a network target, an empty one, or a drive root that is not a fixed or
// removable drive; the load's failure when the link cannot be read.
[[nodiscard]] HRESULT ResolveLink(const char* linkPath, std::string& target, int targetChars);

// Whether the system protects the file (sfc.dll); FALSE when that cannot be asked.
BOOL IsSfcProtectedFile(const char* path);

}  // namespace shellfiles
