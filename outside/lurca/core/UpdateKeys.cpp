/*
 * Lists one folder, sorts its entries by name and tries them in turn: an entry must be a regular
 * file, have a host path and pass the trust check. Paths that pass are returned, while a refusal
 * goes to the refused callback as text and does not stop the loop. Reaching the cap does.
 */
#include "UpdateKeys.h"

#include <algorithm>

#include "../defs/Signature.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/trusted_files.h"
#include "platform/unique_handle.h"

namespace lurca {

std::vector<std::string> AdminKeyFiles(const std::string& keysFolder,
                                       const std::function<void(const std::string&)>& refused) {
  std::vector<std::string> files;
  platform::UniqueHandle folder(platform::OpenFolderNoFollow(keysFolder, platform::NameMatch::Exact));
  if (folder.get() == INVALID_HANDLE_VALUE || folder.get() == nullptr) {
    // Read before another platform call can replace it; a missing folder is not reported.
    const DWORD error = platform::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      refused("the key folder " + platform::HostPathText(keysFolder) + " cannot be opened (error " +
              std::to_string(error) + ")");
    return files;
  }
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolderAt(folder.get(), entries)) {
    refused("the key folder " + platform::HostPathText(keysFolder) + " cannot be listed");
    return files;
  }
  // Name order makes the choice under the cap independent of the order of the listing.
  std::sort(entries.begin(), entries.end(),
            [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
  for (const platform::FolderEntry& entry : entries) {
    const std::string path = platform::JoinPath(keysFolder, entry.name);
    // Accepted files alone count towards the cap, so refused entries use none of it up.
    if (files.size() == kMaxAdminKeys) {
      refused("more than " + std::to_string(kMaxAdminKeys) + " key files: " + platform::HostPathText(path) +
              " and after are left out");
      break;
    }
    std::string why;
    std::string host;
    if (entry.kind != platform::EntryKind::File) {
      why = "not a regular file";
    } else if (!platform::ToHostPath(path, host)) {
      why = "no host file";
    } else if (!platform::CheckTrustedHostFile(host, &why)) {
      // An empty why means accepted below, so a failed check must leave a reason.
      if (why.empty()) why = "not trusted";
    }
    if (why.empty()) {
      files.push_back(path);
    } else {
      refused("the key file " + platform::HostPathText(path) + " is left out: " + why);
    }
  }
  return files;
}

}  // namespace lurca
