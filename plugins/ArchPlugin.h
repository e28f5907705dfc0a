// The archive plug-ins' binary interface, shared by every plug-in and the scan-engine core
// that loads them: the init record, the context, the format ids, the statuses, the stream
// abstraction handed to ArchOpenStream and the core's host objects. Field order and
// meaning are fixed; offsets follow from the structs on the machine they are built for.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {

struct ArchInitInfo {
  std::uint32_t word0;     // 1 by every plug-in
  std::uint32_t formatId;  // the plug-in's format type id
  std::uint32_t word2;     // 1 by diskimage and pkgstreams
};

struct ArchContext {
  std::uint8_t isOpen;
  std::uint8_t flag1;
  std::uint8_t flag2;
  std::uint8_t flag3;
  std::uint8_t flag4;
  std::uint8_t flag5;
  std::uint8_t hasSignature;
  std::uint8_t flag7;
  std::uint8_t isEmpty;
  std::uint8_t unused[3];
  std::uint32_t reserved;
  std::uint32_t itemCount;
  std::uint32_t currentIndex;
  std::uint32_t currentSize;  // low 32 bits
  void* reader;
  void* spare;
  void* parser;
  const char16_t* currentName;  // owned by the plug-in
};

}  // extern "C"

// Format type ids, shared with the core. The core's own containers have ids of their own.
enum : std::uint32_t {
  FILETYPE_MSI = 1625,
  FILETYPE_OLE_ARCHIVE = 1634,
  FILETYPE_EMAIL = 1636,
  FILETYPE_TELEDISK = 1637,
  FILETYPE_VFS = 11000,
  FILETYPE_NSIS = 11001,
  FILETYPE_ZIP = 1700,
  FILETYPE_TAR = 1701,
  FILETYPE_GZIP = 1702,
  FILETYPE_7Z = 1703,
  FILETYPE_RAR = 1704,
  FILETYPE_OTHER_ARCHIVE = 1709
};

// Statuses of the exports and of the frame's streams.
enum : std::uint32_t {
  STAT_OK = 0,
  STAT_NO_DATA = 9,
  STAT_FAILED = 13,
  STAT_NO_MORE_ITEMS = 15,
  STAT_BAD_ARGUMENT = 29,
  STAT_NOT_THIS_FORMAT = 31,
  STAT_PARTIAL_READ = 32,
  STAT_NOT_SUPPORTED = 34,
  STAT_EMPTY_NAME = 37,
  STAT_CANNOT_GROW = 45,
  STAT_ALREADY_OPEN = 0xC00,
  STAT_NOT_OPEN = 0xC01,
  STAT_FATAL_BAD_ARGUMENT = 0x80000001,
  STAT_FATAL_BAD_STATE = 0x80000002,
  STAT_FATAL_NO_MEMORY = 0x80000003,
  STAT_FATAL_TOO_LARGE = 0x80000006,
  STAT_FATAL_PATH_TOO_LONG = 0x80000009,
  STAT_FATAL_NOT_OPEN = 0x8000000B,
  STAT_FATAL_STREAM = 0x80000013,
  STAT_FATAL_SOURCE_BAD = 0x80000014,
  STAT_FATAL_TARGET_BAD = 0x80000015,
  STAT_FATAL_NOT_CONSTRUCTED = 0x80000016,
  STAT_FATAL_PARSE = 0x80000021,
  STAT_FATAL_ZERO_SIZE = 0x80000031,
  STAT_FATAL_DECODE = 0x8000003A,
  STAT_FATAL_SHORT_WRITE = 0x8000003B,
  STAT_FATAL_FIXED_SIZE = 0x8000003E,
  STAT_FATAL_BAD_BUFFER = 0x80000044,
  // A bound of plugins/Limits.h was hit (decompressed size, ratio, nesting): fatal, so a
  // caller that does not know it takes it as a failure, never as success.
  STAT_FATAL_LIMIT = 0x80000060,
  // No temporary file could be made for what the plug-in must unpack through one.
  STAT_FATAL_NO_TEMP = 0x80000061,
  STAT_FATAL_IS_OPEN = 0x80000100,
  STAT_FATAL_NO_GROW_STEP = 0x80000102,
  STAT_FATAL_SEEK_BEFORE_START = 0x80000103,
  STAT_FATAL_STREAM_CLOSED = 0x80000104,
  STAT_FATAL_WRONG_MODE = 0x80000108,
  STAT_FATAL_MUST_EXIST = 0x80000109,
  STAT_FATAL_MUST_BE_NEW = 0x8000010A,
  STAT_FATAL_BAD_PARAMETER = 0x80000200,
  STAT_FATAL_NO_NAME = 0x80000201,
  STAT_FATAL_IO_READ = 0x80000282,
  STAT_FATAL_NO_HANDLE = 0x80000283,
  STAT_FATAL_IO_WRITE = 0x80000286,
  STAT_FATAL_IO_SEEK = 0x80000287,
  STAT_FATAL_IO_CLOSE = 0x80000288,
  STAT_FATAL_IO_OPEN = 0x80000289,
  STAT_FATAL_IO_SIZE = 0x8000028A,
  STAT_FATAL_IO_FLUSH = 0x8000028B,
  STAT_FATAL_IO_END = 0x8000028C,
  STAT_FATAL_IO_TOO_LARGE = 0x8000029F,
  STAT_FATAL_IO_MODE = 0x800002A0,
  STAT_FATAL_SEEK_NEGATIVE = 0x800002A2,
  STAT_FATAL_SEEK_PAST_END = 0x800002A3,
  STAT_ERROR = 0xFFFFFFFF
};

// Fatal: the two top bits are 1 and 0.
constexpr bool RSLT_IS_FATAL(std::uint32_t status) { return (status & 0xC0000000u) == 0x80000000u; }

// Stream mode bits.
enum : std::uint32_t {
  FIO_MODE_CLOSED = 0x001,
  FIO_MODE_READ = 0x002,
  FIO_MODE_WRITE = 0x004,
  FIO_MODE_TRUNCATE = 0x008,
  FIO_MODE_EXISTING = 0x010,
  FIO_MODE_NEW = 0x020,
  FIO_MODE_NARROW = 0x080,
  FIO_SHARE_READ = 0x100,
  FIO_SHARE_WRITE = 0x200,
  FIO_SHARE_DELETE = 0x400
};

// A count moved, as two 32-bit words, low first.
struct ArchCount {
  std::uint32_t low;
  std::uint32_t high;
};
inline std::uint64_t CountValue(const ArchCount& c) { return (std::uint64_t{c.high} << 32) | c.low; }
inline void SetCount(ArchCount* c, std::uint64_t value) {
  if (c == nullptr) return;
  c->low = static_cast<std::uint32_t>(value);
  c->high = static_cast<std::uint32_t>(value >> 32);
}

// The stream abstraction of the frame: 64-bit sizes and positions, counts as two halves.
// The slots are in this order.
class cAbstractStream {
 public:
  cAbstractStream() = default;
  cAbstractStream(const cAbstractStream&) = delete;
  cAbstractStream& operator=(const cAbstractStream&) = delete;
  virtual ~cAbstractStream() = default;
  virtual std::uint32_t open(std::uint32_t mode, std::uint32_t attributes) = 0;
  virtual std::uint32_t read(void* buffer, std::uint32_t countLow, std::uint32_t countHigh, ArchCount* moved) = 0;
  virtual std::uint32_t write(const void* buffer, std::uint32_t countLow, std::uint32_t countHigh,
                              ArchCount* moved) = 0;
  virtual std::uint32_t flush() = 0;
  virtual std::uint32_t close() = 0;
  virtual std::int64_t length() = 0;
  virtual std::uint32_t seek(std::int64_t offset, std::uint32_t origin) = 0;
  virtual std::int64_t tell() = 0;
  virtual std::uint32_t truncate() = 0;
  virtual std::uint32_t printNarrow(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual std::uint32_t printWideV(const char* format, std::va_list args) = 0;
  virtual std::uint32_t printWide(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  virtual std::uint32_t copyFromStream(cAbstractStream& source, std::uint32_t countLow, std::uint32_t countHigh,
                                       ArchCount* moved) = 0;
  virtual void setMode(std::uint32_t mode) { mode_ = mode; }
  std::uint32_t currentMode() const { return mode_; }

 protected:
  std::uint32_t mode_ = 0;
};

// Objects of the core that vfswalk, docsplit and pkgstreams read through.
#include "plugins/ArchHost.h"

// The exports every plug-in offers, by these names.
extern "C" {
typedef std::uint32_t (*ArchInitFn)(ArchInitInfo* info);
typedef std::uint32_t (*ArchOpenFileFn)(ArchContext* context, const char16_t* path);
typedef std::uint32_t (*ArchOpenBufferFn)(ArchContext* context, const void* data, std::uint32_t sizeLow,
                                          std::uint32_t sizeHigh);
// ArchOpenBuffer of vfswalk, and of docsplit and pkgstreams, take a host object instead.
typedef std::uint32_t (*ArchOpenHostVfsFn)(ArchContext* context, IArchHostVfs* host);
typedef std::uint32_t (*ArchOpenHostStorageFn)(ArchContext* context, IArchHostStorage* storage);
typedef std::uint32_t (*ArchOpenStreamFn)(ArchContext* context, cAbstractStream* stream);
typedef std::uint32_t (*ArchNextItemFn)(ArchContext* context);
typedef std::uint8_t (*ArchFindItemByPathFn)(ArchContext* context, const char16_t* name);
typedef std::uint32_t (*ArchDoesMemberExistFn)(ArchContext* context, const char16_t* name);
typedef std::uint32_t (*ArchReadMemberToBufferFn)(ArchContext* context, void* buffer, std::uint32_t sizeLow,
                                                  std::uint32_t sizeHigh, ArchCount* stored);
typedef std::uint32_t (*ArchReadMemberToFileFn)(ArchContext* context, const char16_t* path, std::uint32_t limitLow,
                                                std::uint32_t limitHigh, ArchCount* written);
typedef std::uint32_t (*ArchWriteMemberFromBufferFn)(ArchContext* context, const char16_t* name, const void* data,
                                                     std::uint32_t sizeLow, std::uint32_t sizeHigh, ArchCount* taken);
typedef std::uint32_t (*ArchWriteMemberFromFileFn)(ArchContext* context, const char16_t* name, const char16_t* source,
                                                   std::uint32_t sizeLow, std::uint32_t sizeHigh, ArchCount* taken);
typedef std::uint32_t (*ArchRemoveMemberFn)(ArchContext* context, const void* unused1, const void* unused2);
typedef std::uint32_t (*ArchSetEncryptionKeyFn)(ArchContext* context, const void* unused1, const void* unused2);
typedef std::uint32_t (*ArchCloseFn)(ArchContext* context);
}
