// Host paths of any length. The host refuses a path of PATH_MAX bytes or more
// (ENAMETOOLONG), so a file deep enough would hide from every call that names it by path.
// A path that long is reached through folder handles instead: the part that fits is opened
// as the host resolves any path, then each further folder relative to the one before it,
// never through a symbolic link. A shorter path goes to the host as it stands.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/posix/unique_dir.h"

namespace platform {

// stat (followLink) or lstat of a host path; 0, or -1 with errno.
int StatHost(const std::string& host, struct stat& st, bool followLink);
// open(2) of a host path; the descriptor, or -1 with errno.
int OpenHost(const std::string& host, int flags, mode_t mode = 0);
// The listing of a host folder; empty, with errno, when it cannot be listed.
UniqueDir OpenHostFolder(const std::string& host);

}  // namespace platform
