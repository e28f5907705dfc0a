// Open files behind handles, and the share modes of this process's open files.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/file_handles.h"
#include "platform/posix/handle_table.h"
#include "platform/win_types.h"

namespace platform {

// The data access a Win32 access mask asks for.
struct DataAccess {
  bool read = false;
  bool write = false;
  bool remove = false;
};
DataAccess AccessOf(DWORD access);

// What an open gave: the descriptor (the object owns it), the host path, how it was
// opened and what it opened.
struct FileOpening {
  int fd = -1;
  std::string host;
  DataAccess access;
  DWORD share = 0;
  dev_t device = 0;
  ino_t inode = 0;
  bool directory = false;
};

class FileObject : public KernelObject {
 public:
  explicit FileObject(FileOpening opening);
  ~FileObject() override;
  void OnClose() override;

  int fd() const { return fd_; }
  const std::string& host() const { return host_; }
  const DataAccess& access() const { return access_; }
  DWORD share() const { return share_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }
  bool directory() const { return directory_; }
  // What the object was when this handle opened it; not known for every open.
  const FileIdentity& openedIdentity() const { return opened_; }
  void SetOpenedIdentity(const FileIdentity& identity) { opened_ = identity; }

 private:
  int fd_;
  std::string host_;
  DataAccess access_;
  DWORD share_;
  dev_t device_;
  ino_t inode_;
  bool directory_;
  FileIdentity opened_;
  bool registered_ = true;
};

// True when an open of (device, inode) with this access and share mode would conflict
// with a handle this process holds.
bool ShareConflict(dev_t device, ino_t inode, const DataAccess& access, DWORD share);
// Records an open file; FileObject's close removes it.
void RegisterOpen(FileObject* object);

// Opens a volume "\\.\X:" (platform/posix/volumes.cpp).
HANDLE OpenVolume(char letter, DWORD access);

}  // namespace platform
