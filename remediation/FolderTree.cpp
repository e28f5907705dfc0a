#include "remediation/FolderTree.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "engine/common/FileUtils.h"
#include "engine/common/ScopeTrace.h"
#include "platform/errors.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/unique_handle.h"
#include "remediation/FileSupport.h"
#include "remediation/Limits.h"

namespace rem {
namespace {

constexpr const char* kDeleteName = "FileUtils::RecursiveDeleteDir";

void LogFailure(const char* what, const std::string& folder, const std::string& name) {
  ScopeTrace(kDeleteName)
      .LogError("%s: failed to %s <%s\\%s>, errorCode<%d>", kDeleteName, what, folder, name, platform::GetLastError());
}

// Empties an open folder; folder names it for the log only.
void DeleteContents(HANDLE dir, const std::string& folder, std::size_t depth) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolderAt(dir, entries)) {
    LogFailure("list", folder, "");
    return;
  }
  for (const platform::FolderEntry& entry : entries) {
    if (entry.kind != platform::EntryKind::Folder) {
      // Files, links (to anything) and special entries go as entries, never followed.
      if (!platform::DeleteFileAt(dir, entry.name, nullptr)) LogFailure("delete", folder, entry.name);
      continue;
    }
    platform::UniqueHandle sub(platform::OpenFolderAt(dir, entry.name));
    if (sub.get() == INVALID_HANDLE_VALUE || sub.get() == nullptr) {
      // Swapped for a link since the listing: the link itself goes.
      if (!platform::DeleteFileAt(dir, entry.name, nullptr)) LogFailure("delete", folder, entry.name);
      continue;
    }
    platform::FileIdentity identity;
    const bool known = platform::GetFileIdentity(sub.get(), identity) != FALSE;
    const std::string path = folder + "\\" + entry.name;
    if (depth + 1 < kMaxTreeDepth) {
      DeleteContents(sub.get(), path, depth + 1);
    } else {
      ScopeTrace(kDeleteName).LogError("%s: <%s> lies too deep; not deleted", kDeleteName, path);
    }
    sub.reset();
    // Only the folder just emptied, not one put in its place meanwhile.
    if (!platform::RemoveFolderAt(dir, entry.name, known ? &identity : nullptr))
      LogFailure("remove", folder, entry.name);
  }
}

// The host path with every link resolved; a missing tail is kept as written.
std::string ResolvedHostPath(const std::string& path) {
  std::string host;
  std::string full;
  if (platform::GetFullPathName(path, full) == 0 || !platform::ToHostPath(full, host)) return {};
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(host, error);
  return error ? std::string() : resolved.string();
}

struct CopyWalk {
  std::string source;
  std::string target;
  bool failed = false;
};

int CopyEntry(void* context, const char* folder, WIN32_FIND_DATA* entry, int isStream, int*) {
  static constexpr const char* kName = "RemFolderCopy";
  auto* walk = static_cast<CopyWalk*>(context);
  if (walk->failed) return kFindStop;
  if (entry == nullptr || isStream != 0) return kFindContinue;
  if ((entry->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || entry->hostKind != HostEntryKind::Ordinary) {
    ScopeTrace(kName).LogWarning("%s: not copying the link or special entry <%s\\%s>", kName, folder, entry->cFileName);
    return kFindSkipFolder;
  }
  const std::string from = std::string(folder) + "\\" + entry->cFileName;
  if (from.compare(0, walk->source.size(), walk->source) != 0 || from.size() <= walk->source.size() + 1) {
    walk->failed = true;
    return kFindStop;
  }
  const std::string to = walk->target + "\\" + from.substr(walk->source.size() + 1);
  const bool copied = (entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                          ? FileUtils::CheckFolderExists(to.c_str()) || FileUtils::FolderCreate(to.c_str())
                          : platform::CopyFile(from, to, FALSE) != FALSE;
  if (!copied) {
    ScopeTrace(kName).LogError("%s: cannot copy <%s> to <%s>, errorCode<%d>", kName, from, to,
                               platform::GetLastError());
    walk->failed = true;
    return kFindStop;
  }
  return kFindContinue;
}

}  // namespace

void DeleteTree(const std::string& path) {
  ScopeTrace trace(kDeleteName);
  const std::string parentPath = FolderOfPath(path);
  const platform::UniqueHandle parent(platform::OpenFolderNoFollow(parentPath, platform::NameMatch::AsScanned));
  if (parent.get() == INVALID_HANDLE_VALUE || parent.get() == nullptr) {
    LogFailure("open the folder of", parentPath, NameOfPath(path));
    return;
  }
  std::string name;
  platform::EntryKind kind = platform::EntryKind::None;
  platform::FileIdentity identity;
  if (platform::ResolveNameAt(parent.get(), NameOfPath(path), platform::NameMatch::AsScanned, name) &&
      platform::GetEntryAt(parent.get(), name, kind, identity)) {
    if (kind != platform::EntryKind::Folder) {
      // A link in the folder's place is removed as a link.
      if (!platform::DeleteFileAt(parent.get(), name, &identity)) LogFailure("delete", parentPath, name);
    } else {
      platform::UniqueHandle dir(platform::OpenFolderAt(parent.get(), name));
      if (dir.get() != INVALID_HANDLE_VALUE && dir.get() != nullptr) {
        DeleteContents(dir.get(), path, 0);
        dir.reset();
      }
      if (!platform::RemoveFolderAt(parent.get(), name, &identity)) LogFailure("remove", parentPath, name);
    }
  }
}

bool IsInsideFolder(const std::string& target, const std::string& source) {
  const std::string t = ResolvedHostPath(target);
  const std::string s = ResolvedHostPath(source);
  if (t.empty() || s.empty()) return true;  // what cannot be told apart is not copied
  if (s == "/") return true;
  return t == s || (t.size() > s.size() && t.compare(0, s.size(), s) == 0 && t[s.size()] == '/');
}

bool CopyTree(const std::string& source, const std::string& target) {
  CopyWalk walk{source, target, false};
  FileUtils utils;
  utils.RecursiveFindFile(source.c_str(), {.pattern = "*.*", .callback = CopyEntry, .context = &walk});
  return !walk.failed;
}

}  // namespace rem
