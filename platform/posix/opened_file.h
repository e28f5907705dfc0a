// The file a ScopedOpenedFile of this thread holds, answered for its host path and for its
// Windows path alike: a filter's scan of it reads the descriptor and never looks its name
// up again, so no rename, case-alike name or mount put over its folder meanwhile changes
// what is read.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The held descriptor for a host path; -1 when none.
int HeldDescriptorOf(const std::string& host);
// A descriptor of its own (sharing the held one's file, read from its start) for the held
// host path; -1 when none is held for it (errno kept when the copy failed).
int HeldCopyOf(const std::string& host);
// The held file's host path, when path is its Windows path.
bool HeldHostOf(std::string_view path, std::string& host);
// The host paths of the held file's folder and of the file, when path is the Windows path
// of that folder: the folder itself is not opened (its name may lead elsewhere by now),
// only the held file is ever served through it.
bool HeldFolderOf(std::string_view path, std::string& hostFolder, std::string& host);

}  // namespace platform
