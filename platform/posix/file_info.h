// What the layer reports about a host file, shared by the file calls and the listings.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/file_handles.h"
#include "platform/files.h"

namespace platform {

// The identity of an object from its stat.
FileIdentity IdentityOf(const struct stat& st);
// 100-nanosecond intervals since 1601-01-01.
FILETIME ToFileTime(const struct timespec& ts);
// The Windows attributes of a host entry from its lstat: a symbolic link is a reparse
// point (one to a folder a junction), read-only from the write bits, and the bits the
// metadata store keeps.
DWORD AttributesOf(const std::string& host, const struct stat& linkStat);
// Whether an existing entry (its lstat) may be deleted or replaced: not locked, not
// read-only, and not open in this process without delete sharing. FALSE with the last error.
BOOL CheckRemovable(const std::string& host, const struct stat& linkStat);

}  // namespace platform
