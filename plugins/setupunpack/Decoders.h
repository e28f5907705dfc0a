// The block decoders of installers (Deflate, the installers' bzip2 variant, LZMA) and the
// pieces they read from and write to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plugins/ArchPlugin.h"
#include "plugins/Limits.h"

namespace setupunpack {

// Compressed bytes, a piece at a time.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next piece; 0 when there is no more.
  virtual std::size_t Next(const std::uint8_t** data) = 0;
};

// Decoded bytes. False stops the decoder; the sink knows why.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Put(const std::uint8_t* data, std::size_t size) = 0;
};

// How a decoder's run ended: at the stream's end mark, at bad data, with the input used up
// before the end, or stopped by its sink.
enum class DecodeEnd { kEnd, kDataError, kInputEnded, kStopped };

DecodeEnd Inflate(ByteSource& in, ByteSink& out);
DecodeEnd DecodeLzma(ByteSource& in, ByteSink& out);
DecodeEnd DecodeBzip2Variant(ByteSource& in, ByteSink& out);

// Bytes of a memory block, in pieces of at most `piece` bytes.
class MemorySource : public ByteSource {
 public:
  MemorySource(const void* data, std::size_t size, std::size_t piece = 0xC000)
      : data_(static_cast<const std::uint8_t*>(data)), size_(size), piece_(piece == 0 ? 1 : piece) {}
  std::size_t Next(const std::uint8_t** data) override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

// `size` bytes of a stream from its position, in pieces of 0xC000.
class StreamSource : public ByteSource {
 public:
  StreamSource(cAbstractStream& stream, std::uint64_t size) : stream_(stream), left_(size) {}
  std::size_t Next(const std::uint8_t** data) override;

 private:
  cAbstractStream& stream_;
  std::uint64_t left_;
  std::vector<std::uint8_t> piece_;
};

// The caps one decode runs under.
struct Caps {
  std::uint64_t bytes = plugin_limits::kNsisMaxMember;        // output of this decode
  std::uint64_t ratio = plugin_limits::kNsisMaxRatio;         // times the compressed size...
  std::uint64_t ratioFloor = plugin_limits::kNsisRatioFloor;  // ...once past this
};

// Writes decoded bytes to a stream within the caps.
class CappedSink : public ByteSink {
 public:
  CappedSink(cAbstractStream& target, const Caps& caps, std::uint64_t compressedSize)
      : target_(target), caps_(caps), compressed_(compressedSize) {}
  bool Put(const std::uint8_t* data, std::size_t size) override;
  // STAT_OK, STAT_FATAL_LIMIT, or the stream's failed write status.
  std::uint32_t status() const { return status_; }
  std::uint64_t written() const { return written_; }

 private:
  cAbstractStream& target_;
  Caps caps_;
  std::uint64_t compressed_;
  std::uint64_t written_ = 0;
  std::uint32_t status_ = STAT_OK;
};

// Compression methods of an installer's compressed blocks.
enum Method : std::uint32_t {
  kMethodUnknown = 0,
  kMethodDeflate = 1,
  kMethodBzip2 = 2,
  kMethodLzma = 3,
  kMethodNone = 4
};

// Decodes `size` bytes of `data` from its position with one method into `target` (from
// its position on). STAT_OK only when the decoder reached the stream's end; STAT_FATAL_LIMIT
// when a cap was hit; the target's write status; else STAT_FAILED.
std::uint32_t DecodeWith(std::uint32_t method, cAbstractStream& data, std::uint64_t size, cAbstractStream& target,
                         const Caps& caps);

}  // namespace setupunpack
