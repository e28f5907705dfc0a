// The places of the asking user's own where downloads, desktop files and start-up items
// land: what a quick scan looks at beside the machine's known folders (qscnf.vdx), which
// name only the host's shared places (/tmp, /var/tmp, ...). Taken from the caller's home
// as the user database gives it for the caller's uid, never from the service's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace scansvc {

// The drive paths of the home's places, by name (whether they exist is not asked); none
// for a home on no drive of the machine, or an empty or relative one.
std::vector<std::string> UserQuickFolders(std::string_view hostHome);

// Whether a drive path names a folder (through links): a place the user never made is
// nothing left unscanned. Asked where a wait on the user's files holds up only the scan.
bool IsExistingFolder(const std::string& drivePath);

}  // namespace scansvc
