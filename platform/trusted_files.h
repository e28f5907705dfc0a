// Files a privileged process runs, loads or reads as code: only files that nobody but
// root (or the process's own user) can change. The file and every folder above it must be
// owned by root or by this process's user, writable by nobody else, and reached without a
// link. A folder others may write is accepted only with its sticky bit set: nobody but the
// owner of the entry below it (checked in turn) can then replace that entry. Checked at
// the moment of use; the caller acts right after on the same path, which nobody else can
// redirect while the check holds.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace platform {

// Whether the host file (an absolute host path) is trusted. FALSE with the last error
// (ERROR_ACCESS_DENIED: another user could change it or a folder above it;
// ERROR_STOPPED_ON_SYMLINK: a link on the way; ERROR_FILE_NOT_FOUND, ERROR_BAD_PATHNAME)
// and why, when given, receives a sentence naming the object that failed.
[[nodiscard]] BOOL CheckTrustedHostFile(std::string_view hostPath, std::string* why = nullptr);

// CheckTrustedHostFile, and on refusal one line to the debugger output:
// "Refused to <use> <hostPath>: <why>".
[[nodiscard]] BOOL RequireTrustedHostFile(std::string_view hostPath, std::string_view use);

// The same for a file named by a Windows path.
[[nodiscard]] BOOL RequireTrustedFile(std::string_view windowsPath, std::string_view use);

}  // namespace platform
