// The file a fix changes, reached the one way the cleaner may reach it: its folder opened
// once with no link followed in any component, the file opened relative to that folder
// with no link followed, and checked to be the object the scan saw before anything is
// copied, moved or deleted. Everything after acts through these two handles.
#pragma once

#include <string>

#include "engine/threat/TraceCleaning.h"
#include "platform/file_handles.h"
#include "platform/unique_handle.h"

namespace quarantine {

// The parent folder and the last component of a Windows path ("C:\a\b" -> "C:\a", "b";
// "C:\b" -> "C:\", "b"); false when the path has no such last component.
bool SplitLeaf(const std::string& path, std::string& folder, std::string& leaf);

class FixTarget {
 public:
  enum class Status {
    Ready,    // open, and the object the scan saw (as far as it recorded one)
    Missing,  // no such file (or folder on the way)
    Refused,  // a link, not a regular file, not the object the scan saw, or not the
              // acting caller's to change (platform/caller_access.h)
    Failed,   // could not be opened
  };

  FixTarget() = default;
  FixTarget(const FixTarget&) = delete;
  FixTarget& operator=(const FixTarget&) = delete;

  // Opens the file at path for reading. scanned (may be null) is what the scan saw: its
  // folder and object identity, or its size. Every refusal is logged under logName.
  Status Open(const char* logName, const std::string& path, const ScannedFile* scanned);
  // Opens the entry name (as listed) of an open folder whose path is folderPath.
  Status OpenAt(const char* logName, HANDLE folder, const std::string& folderPath, const std::string& name);
  void Close();

  HANDLE Folder() const { return folder_; }
  HANDLE File() const { return file_.get(); }
  // The path as the file system spells it, and the entry's name in its folder.
  const std::string& RealPath() const { return realPath_; }
  const std::string& Name() const { return name_; }
  const platform::FileIdentity& Identity() const { return identity_; }
  const platform::FileOwnership& Ownership() const { return ownership_; }
  // Whether the open file still has the size and change time it had when opened: its
  // content did not change while it was read.
  bool Unchanged() const;

 private:
  Status OpenFile(const char* logName, const ScannedFile* scanned);

  // The folder Open opened (and owns), or the one OpenAt was lent.
  HANDLE folder_ = INVALID_HANDLE_VALUE;
  platform::UniqueHandle ownedFolder_;
  platform::UniqueHandle file_;
  std::string realPath_;
  std::string name_;
  platform::FileIdentity identity_;
  platform::FileOwnership ownership_;
};

}  // namespace quarantine
