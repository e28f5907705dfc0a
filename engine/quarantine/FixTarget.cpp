/*
 * Pins down one file for a fix: it opens the folder without following links, finds the name in it,
 * opens the file through that folder and compares it with what the scan recorded. Open starts from
 * a path and owns the folder handle, while OpenAt borrows a folder the caller already holds; both
 * start with Close and end in OpenFile, which does the checks on the file. Members are meant for
 * use after Ready, and Unchanged then tells whether the open file is still in the state seen at
 * opening.
 */
#include "engine/quarantine/FixTarget.h"

#include "engine/common/ScopeTrace.h"
#include "platform/caller_access.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace quarantine {

namespace {

bool IsMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

// "C:\d\x" has its last backslash at 4 and gives "C:\d" and "x"; "C:\x" has it at 2 and gives
// "C:\", because "C:" alone would mean the drive's current folder. "C:\d\" has no leaf and "\x" no
// folder, so both return false.
bool SplitLeaf(const std::string& path, std::string& folder, std::string& leaf) {
  const std::size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos || slash + 1 >= path.size()) return false;
  // "C:\x": the folder is the drive's root, with its separator.
  folder = path.substr(0, slash == 2 && path[1] == ':' ? 3 : slash);
  leaf = path.substr(slash + 1);
  return !folder.empty();
}

FixTarget::Status FixTarget::Open(const char* logName, const std::string& path, const ScannedFile* scanned) {
  Close();
  ScopeTrace trace(logName);
  std::string folderPath;
  std::string leaf;
  if (!SplitLeaf(path, folderPath, leaf)) {
    platform::SetLastError(ERROR_INVALID_NAME);
    trace.LogError("%s: <%s> names no file in a folder", logName, path);
    return Status::Refused;
  }
  std::string realFolder;
  ownedFolder_.reset(platform::OpenFolderNoFollow(folderPath, platform::NameMatch::AsScanned, false, &realFolder));
  // A plain copy of the handle, so that OpenFile works the same for an owned and a borrowed
  // folder.
  folder_ = ownedFolder_.get();
  if (folder_ == INVALID_HANDLE_VALUE) {
    // Kept because logging may change the last error, and callers read it after the return.
    const DWORD error = platform::GetLastError();
    if (IsMissing(error)) return Status::Missing;
    trace.LogError("%s: folder <%s> of <%s> cannot be opened without following a link; error <%d>", logName, folderPath,
                   path, error);
    platform::SetLastError(error);
    return error == ERROR_STOPPED_ON_SYMLINK ? Status::Refused : Status::Failed;
  }
  // Compared only if the scan recorded the folder. A folder swapped since then could hold another
  // file of the same name, so it is refused before the name is looked up.
  if (scanned != nullptr && scanned->folder.known) {
    platform::FileIdentity now;
    if (!platform::GetFileIdentity(folder_, now) || !platform::SameObject(now, scanned->folder)) {
      trace.LogError("%s: folder <%s> is not the folder the scan saw; <%s> left alone", logName, folderPath, path);
      platform::SetLastError(ERROR_FILE_INVALID);
      return Status::Refused;
    }
  }
  if (!platform::ResolveNameAt(folder_, leaf, platform::NameMatch::AsScanned, name_)) return Status::Missing;
  realPath_ = platform::JoinPath(realFolder, name_);
  return OpenFile(logName, scanned);
}

FixTarget::Status FixTarget::OpenAt(const char* logName, HANDLE folder, const std::string& folderPath,
                                    const std::string& name) {
  Close();
  // The handle stays the caller's: ownedFolder_ is empty after Close, so this object never closes
  // it, and the caller must keep it open while the target is in use.
  folder_ = folder;
  name_ = name;
  realPath_ = platform::JoinPath(folderPath, name);
  return OpenFile(logName, nullptr);
}

FixTarget::Status FixTarget::OpenFile(const char* logName, const ScannedFile* scanned) {
  ScopeTrace trace(logName);
  platform::EntryKind kind = platform::EntryKind::None;
  platform::FileIdentity entry;
  if (!platform::GetEntryAt(folder_, name_, kind, entry)) {
    return IsMissing(platform::GetLastError()) ? Status::Missing : Status::Failed;
  }
  if (kind != platform::EntryKind::File) {
    // A link is never followed, and only regular files are copied.
    trace.LogError("%s: <%s> is %s, not a file; left alone", logName, realPath_,
                   kind == platform::EntryKind::Link ? "a link" : "a folder or a special file");
    platform::SetLastError(kind == platform::EntryKind::Link ? ERROR_STOPPED_ON_SYMLINK : ERROR_ACCESS_DENIED);
    return Status::Refused;
  }
  // A fix made for a caller changes only what that caller could change itself.
  if (!platform::CallerMayRemove(folder_, name_)) {
    // Checked before the file is opened, so a file the caller may not remove is not even read.
    trace.LogError("%s: <%s> is not the caller's to change; left alone", logName, realPath_);
    platform::SetLastError(ERROR_ACCESS_DENIED);
    return Status::Refused;
  }
  // Identity and ownership are then read from this handle and not from the earlier lookup, so they
  // describe the very file that will be copied.
  file_.reset(platform::OpenFileAt(folder_, name_, GENERIC_READ));
  if (file_.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = platform::GetLastError();
    if (IsMissing(error)) return Status::Missing;
    trace.LogError("%s: cannot open <%s>; error <%d>", logName, realPath_, error);
    platform::SetLastError(error);
    // A link or denied access at this point is a refusal, like the checks above; other errors
    // count as failures.
    return error == ERROR_STOPPED_ON_SYMLINK || error == ERROR_ACCESS_DENIED ? Status::Refused : Status::Failed;
  }
  if (!platform::GetFileIdentity(file_.get(), identity_) || !platform::GetFileOwnership(file_.get(), ownership_)) {
    trace.LogError("%s: cannot read what <%s> is; error <%d>", logName, realPath_, platform::GetLastError());
    return Status::Failed;
  }
  // A recorded identity is the stronger test and wins over the size. With only a size of 1200, a
  // file now 1300 bytes long is refused; with a negative size and no identity nothing is compared
  // and the file is accepted.
  bool same = true;
  if (scanned != nullptr && scanned->object.known) {
    same = platform::SameState(identity_, scanned->object);
  } else if (scanned != nullptr && scanned->size >= 0) {
    same = identity_.size == static_cast<std::uint64_t>(scanned->size);
  }
  if (!same) {
    trace.LogError("%s: <%s> is not the file the scan saw (replaced or changed since); left alone", logName, realPath_);
    platform::SetLastError(ERROR_FILE_INVALID);
    return Status::Refused;
  }
  return Status::Ready;
}

// Asks the open handle again, so it notices changes to this file, not a new file put under its
// name. Without an open file it returns false.
bool FixTarget::Unchanged() const {
  platform::FileIdentity now;
  return file_.get() != INVALID_HANDLE_VALUE && platform::GetFileIdentity(file_.get(), now) &&
         platform::SameState(now, identity_);
}

// Clears everything, so a reused object carries no name, identity or ownership over from its last
// file. Calling it again does no harm.
void FixTarget::Close() {
  file_.reset();
  ownedFolder_.reset();
  folder_ = INVALID_HANDLE_VALUE;
  realPath_.clear();
  name_.clear();
  identity_ = platform::FileIdentity{};
  ownership_ = platform::FileOwnership{};
}

}  // namespace quarantine
