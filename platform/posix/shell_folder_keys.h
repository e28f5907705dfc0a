// The registry's mirror of the profile's shell folders: each user's "Shell Folders" and
// "User Shell Folders" keys under HKEY_USERS\<sid>\Software\Microsoft\Windows\CurrentVersion\Explorer,
// and the machine's under the same path of HKEY_LOCAL_MACHINE\SOFTWARE.
// Written once, when such a key does not exist yet, so fixtures' .reg text and later
// changes stay as they are.
#pragma once

#include "platform/posix/profile.h"
#include "platform/posix/registry_store.h"

namespace platform {

void SeedShellFolderKeys(RegistryStore& store, const MachineProfile& profile);

}  // namespace platform
