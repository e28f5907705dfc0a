// Objects of the scan-engine core that some plug-ins read through: the nodes of its
// virtual file system (vfswalk) and the storage of an open compound file (docsplit,
// pkgstreams). Only their operations, in this order, are fixed; the core owns every object
// handed out and keeps it valid until the plug-in's ArchClose, unless an operation says
// it is released.
#pragma once

#include <cstdint>

class cAbstractStream;

// A node of the core's tree. Kinds: 4 file (sub-kind, content id, inner tree), 5 and 6
// containers (inner tree), 7 and 8 further kinds that only take part in path building.
class IArchHostNode {
 public:
  virtual std::uint32_t kind() = 0;
  virtual std::uint32_t id() = 0;
  virtual const char16_t* name() = 0;
  virtual std::uint32_t childCount() = 0;
  virtual IArchHostNode* child(std::uint32_t index) = 0;  // null past the end
  virtual std::uint32_t subKind() = 0;
  virtual std::uint32_t contentId() = 0;   // 0: none
  virtual IArchHostNode* innerRoot() = 0;  // null: none
  virtual cAbstractStream* content() = 0;  // of the node a content id reaches; null: none

 protected:
  ~IArchHostNode() = default;
};

class IArchHostVfs {
 public:
  virtual IArchHostNode* firstRoot() = 0;
  virtual IArchHostNode* secondRoot() = 0;
  virtual IArchHostNode* nodeById(std::uint32_t id) = 0;     // null for an id it does not hold
  virtual std::uint32_t idOfPath(const char16_t* path) = 0;  // 0 when none

 protected:
  ~IArchHostVfs() = default;
};

// A directory entry of a compound file. Names set here change the core's copy in memory
// only; path lookups see them afterwards.
class IArchHostEntry {
 public:
  virtual std::uint32_t index() = 0;
  virtual std::uint32_t parentIndex() = 0;                            // 0xFFFFFFFF for the root
  virtual std::uint32_t type() = 0;                                   // 1 storage, 2 stream, 5 root
  virtual const char16_t* storedName(std::uint32_t* byteLength) = 0;  // not terminated
  virtual const std::uint8_t* classId() = 0;                          // 16 bytes as stored
  virtual std::uint64_t size() = 0;
  virtual void setNarrowName(const char* name) = 0;
  virtual void setWideName(const char16_t* name) = 0;
  virtual const char16_t* wideName() = 0;

 protected:
  ~IArchHostEntry() = default;
};

// An open stream. The storage's streams read from a position of their own that only
// reading moves; seek and tell serve the streams of the I/O object.
class IArchHostStream {
 public:
  virtual std::uint64_t size() = 0;
  virtual std::uint32_t read(void* buffer, std::uint32_t count) = 0;  // count read
  virtual bool failed() = 0;
  virtual IArchHostEntry* entry() = 0;
  virtual bool seek(std::uint64_t position) = 0;
  virtual std::uint64_t tell() = 0;

 protected:
  ~IArchHostStream() = default;
};

class IArchHostDirTree {
 public:
  virtual std::uint32_t entryCount() = 0;
  // Paths start with "/"; letter case and a stored name's leading control character may
  // be left out. Null when absent.
  virtual IArchHostEntry* find(const char16_t* path, std::uint32_t option1, std::uint32_t option2,
                               std::uint32_t option3) = 0;
  virtual IArchHostEntry* entry(std::uint32_t index) = 0;  // null past the end

 protected:
  ~IArchHostDirTree() = default;
};

// The entries of one storage, in directory order. Released by release().
class IArchHostListing {
 public:
  virtual bool next() = 0;  // true while there is one
  virtual bool isStorage() = 0;
  virtual const char16_t* name() = 0;
  virtual const char16_t* fullPath() = 0;
  virtual void release() = 0;

 protected:
  ~IArchHostListing() = default;
};

class IArchHostStorageIo {
 public:
  virtual IArchHostStream* openStreamByIndex(std::uint32_t index) = 0;
  virtual IArchHostStream* openStreamByPath(const char16_t* path) = 0;
  virtual IArchHostListing* openListing(const char16_t* path) = 0;  // null when no storage there

 protected:
  ~IArchHostStorageIo() = default;
};

// Streams opened here or through the I/O object are handed back with releaseStream.
class IArchHostStorage {
 public:
  virtual IArchHostStream* openStreamByPath(const char16_t* path, std::uint32_t option) = 0;
  virtual IArchHostStream* openStreamByIndex(std::uint32_t index) = 0;
  virtual void releaseStream(IArchHostStream* stream) = 0;
  virtual bool failed() = 0;
  virtual bool isStorage(std::uint32_t index) = 0;
  virtual IArchHostDirTree* directoryTree() = 0;
  virtual IArchHostEntry* rootEntry() = 0;
  virtual IArchHostStorageIo* io() = 0;

 protected:
  ~IArchHostStorage() = default;
};
