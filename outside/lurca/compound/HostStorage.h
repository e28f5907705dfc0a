// The core's storage object over a parsed compound file: what docsplit and pkgstreams read
// through. Entry names written by a plug-in change this object's copy only.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "CompoundFile.h"
#include "plugins/ArchHost.h"

namespace lurca::cfb {

class HostStorage;

class HostEntry final : public IArchHostEntry {
 public:
  HostEntry(const CompoundFile& file, std::uint32_t index);
  std::uint32_t index() override { return index_; }
  std::uint32_t parentIndex() override;
  std::uint32_t type() override;
  const char16_t* storedName(std::uint32_t* byteLength) override;
  const std::uint8_t* classId() override;
  std::uint64_t size() override;
  void setNarrowName(const char* name) override;
  void setWideName(const char16_t* name) override;
  const char16_t* wideName() override { return wide_.c_str(); }

 private:
  const CompoundFile& file_;
  std::uint32_t index_;
  std::u16string wide_;
  std::string narrow_;
};

class HostStorage final : public IArchHostStorage, IArchHostDirTree, IArchHostStorageIo {
 public:
  HostStorage();
  ~HostStorage();
  // Parses the file; false (see error()) when it is refused.
  bool Open(std::vector<std::uint8_t> bytes);
  const std::string& error() const { return file_.error(); }
  const CompoundFile& file() const { return file_; }
  // Whether the root's class id is a Windows Installer package, patch or transform.
  bool IsInstaller() const;

  // IArchHostStorage
  IArchHostStream* openStreamByPath(const char16_t* path, std::uint32_t option) override;
  IArchHostStream* openStreamByIndex(std::uint32_t index) override;
  void releaseStream(IArchHostStream* stream) override;
  bool failed() override { return !open_; }
  bool isStorage(std::uint32_t index) override;
  IArchHostDirTree* directoryTree() override { return this; }
  IArchHostEntry* rootEntry() override { return open_ ? entries_[0].get() : nullptr; }
  IArchHostStorageIo* io() override { return this; }

  // IArchHostDirTree
  std::uint32_t entryCount() override { return static_cast<std::uint32_t>(entries_.size()); }
  IArchHostEntry* find(const char16_t* path, std::uint32_t, std::uint32_t, std::uint32_t) override;
  IArchHostEntry* entry(std::uint32_t index) override;

  // IArchHostStorageIo (opening by index is shared with the storage)
  IArchHostStream* openStreamByPath(const char16_t* path) override { return openStreamByPath(path, 0); }
  IArchHostListing* openListing(const char16_t* path) override;

  // The entry a path names, or kNoEntry.
  std::uint32_t Lookup(const char16_t* path);

 private:
  CompoundFile file_;
  bool open_ = false;
  std::vector<std::unique_ptr<HostEntry>> entries_;
  struct Stream;
  struct Listing;
  std::list<std::unique_ptr<Stream>> streams_;
  std::list<std::unique_ptr<Listing>> listings_;
};

}  // namespace lurca::cfb
