// The frame's file layer: a thin wrapper over the system's file calls that keeps the
// position, length and mode and answers with statuses; and the file stream over it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/handles.h"
#include "plugins/ArchPlugin.h"
#include "plugins/frame/MemoryStream.h"

class File {
 public:
  // Names are Windows paths (UTF-16); makeFullPath replaces the name by its full path.
  File(const char16_t* name, bool makeFullPath);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  std::uint32_t open(std::uint32_t mode, std::uint32_t attributes);
  std::uint32_t close();
  std::uint32_t read(void* buffer, std::uint64_t count, std::uint64_t* moved);
  std::uint32_t write(const void* buffer, std::uint64_t count, std::uint64_t* moved);
  std::uint32_t seek(std::int64_t offset, std::uint32_t origin, std::int64_t* position);
  std::uint32_t flush();
  std::uint32_t truncate();
  std::int64_t tell() const;
  std::int64_t length();
  bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  std::uint32_t ctorStat() const { return status_; }
  const std::string& name() const { return name_; }

 private:
  std::uint32_t Check() const;

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::uint32_t mode_ = 0;
  std::int64_t position_ = -1;
  std::int64_t length_ = -1;
  std::string name_;  // UTF-8 Windows path
  std::uint32_t status_ = STAT_OK;
};

class cFileStream : public cPrintingStream {
 public:
  explicit cFileStream(const char16_t* path);
  ~cFileStream() override;

  std::uint32_t open(std::uint32_t mode, std::uint32_t attributes) override;
  std::uint32_t read(void* buffer, std::uint32_t countLow, std::uint32_t countHigh, ArchCount* moved) override;
  std::uint32_t write(const void* buffer, std::uint32_t countLow, std::uint32_t countHigh, ArchCount* moved) override;
  std::uint32_t flush() override;
  std::uint32_t close() override;
  std::int64_t length() override;
  std::uint32_t seek(std::int64_t offset, std::uint32_t origin) override;
  std::int64_t tell() override;
  std::uint32_t truncate() override;
  std::uint32_t copyFromStream(cAbstractStream& source, std::uint32_t countLow, std::uint32_t countHigh,
                               ArchCount* moved) override;

  bool isOpen() const { return mFileIO != nullptr && mFileIO->isOpen(); }
  const std::string* name() const;

 private:
  static constexpr std::uint64_t kCacheSize = 1024;
  File* mFileIO = nullptr;
  std::uint32_t mCtorStat = STAT_OK;
  std::uint64_t length_ = 0;
  std::uint64_t position_ = 0;
  std::uint8_t cache_[kCacheSize] = {};
  std::uint64_t cacheStart_ = 0;
  std::uint64_t cacheCount_ = 0;  // 0: the cache holds nothing
};
