// Memory buffers and the memory stream over them.
#pragma once

#include <cstdint>
#include <memory>

#include "plugins/ArchPlugin.h"

inline constexpr std::uint64_t kMemoryBufferStep = 1024;
inline constexpr std::uint64_t kMemoryBufferMax = 0x20000000;

class cMemoryBuffer {
 public:
  // Growable, empty, owns its data.
  cMemoryBuffer();
  // step all ones means the default step; step 0 makes the buffer fixed. The reservation
  // address is accepted for its meaning only: memory always comes from the heap here.
  cMemoryBuffer(std::uint64_t size, void* reservation, std::uint64_t step, std::uint64_t maximum);
  // method 0 uses the caller's memory (fixed, not owned), 1 takes it over (growable, must
  // come from new[]), 2 copies it (owned, fixed).
  cMemoryBuffer(void* data, std::uint64_t size, std::uint32_t method);
  cMemoryBuffer(const cMemoryBuffer& other);
  cMemoryBuffer& operator=(const cMemoryBuffer&) = delete;
  virtual ~cMemoryBuffer();

  std::uint32_t assign(const cMemoryBuffer& other);
  std::uint32_t getBytes(void* destination, std::uint64_t offset, std::uint64_t count, std::uint64_t* moved) const;
  std::uint32_t putBytes(const void* source, std::uint64_t offset, std::uint64_t count, std::uint64_t* moved);
  std::uint32_t resize(std::uint64_t size);
  std::uint8_t* rawPtrAlias(std::uint64_t offset) const;

  std::uint64_t size() const { return size_; }
  bool growable() const { return growable_; }
  std::uint64_t step() const { return step_; }
  std::uint32_t ctorStat() const { return status_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
  bool growable_ = true;
  std::uint64_t step_ = kMemoryBufferStep;
  std::uint64_t maximum_ = kMemoryBufferMax;
  std::uint32_t status_ = STAT_OK;
  bool mCleanupBuffer = true;
  void* mBaseAddress = nullptr;
};

// Formats into a buffer of the call's own and writes it to the stream: narrow bytes, or
// UTF-16LE units unless the stream's mode has FIO_MODE_NARROW. Returns the bytes written.
std::uint32_t ublStreamPrint(cAbstractStream& stream, bool wide, const char* format, std::va_list args);

// The printing slots, the same for every stream of the frame.
class cPrintingStream : public cAbstractStream {
 public:
  std::uint32_t printNarrow(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  std::uint32_t printWideV(const char* format, std::va_list args) override;
  std::uint32_t printWide(const char* format, ...) override __attribute__((format(printf, 2, 3)));
};

class cMemoryStream : public cPrintingStream {
 public:
  cMemoryStream();
  cMemoryStream(std::uint64_t size, std::uint64_t step);
  cMemoryStream(void* data, std::uint64_t size, std::uint32_t method);
  ~cMemoryStream() override;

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
  void setMode(std::uint32_t mode) override { mode_ = mode; }

  std::uint32_t assign(const cMemoryStream& other);
  bool equals(const cMemoryStream& other) const;
  std::uint32_t mode() const { return mode_; }
  bool testMode(std::uint32_t bits) const;
  std::uint8_t* rawPtrAlias(std::int64_t offset, std::uint32_t origin) const;
  std::uint32_t ctorStat() const { return mCtorStat; }

 private:
  std::unique_ptr<cMemoryBuffer> mBuffer;
  std::uint64_t position_ = 0;
  std::uint64_t length_ = 0;
  std::uint32_t mCtorStat = STAT_OK;
};
