// Deflate through zlib, LZMA through liblzma, the pieces the decoders move data in, and
// one decode of a block with a given method.
#include "plugins/setupunpack/Decoders.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace setupunpack {
namespace {

constexpr std::size_t kInPiece = 0xC000;
constexpr std::size_t kOutPiece = 0x8000;

}  // namespace

std::size_t MemorySource::Next(const std::uint8_t** data) {
  const std::size_t n = std::min(piece_, size_ - at_);
  *data = data_ + at_;
  at_ += n;
  return n;
}

std::size_t StreamSource::Next(const std::uint8_t** data) {
  if (left_ == 0) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kInPiece));
  piece_.resize(want);
  ArchCount got{};
  const std::uint32_t status = stream_.read(piece_.data(), static_cast<std::uint32_t>(want), 0, &got);
  const std::uint64_t n = std::min<std::uint64_t>(CountValue(got), want);
  if (status != STAT_OK || n == 0) {
    left_ = 0;
    if (n == 0) return 0;
  }
  left_ -= std::min(left_, n);
  *data = piece_.data();
  return static_cast<std::size_t>(n);
}

bool CappedSink::Put(const std::uint8_t* data, std::size_t size) {
  if (status_ != STAT_OK) return false;
  const std::uint64_t total = written_ + size;
  // Past a cap nothing more is written: the caller empties what was.
  if (total > caps_.bytes || (total > caps_.ratioFloor && total / caps_.ratio > compressed_)) {
    status_ = STAT_FATAL_LIMIT;
    return false;
  }
  ArchCount put{};
  const std::uint32_t status = target_.write(data, static_cast<std::uint32_t>(size), 0, &put);
  if (status != STAT_OK || CountValue(put) != size) {
    status_ = status != STAT_OK ? status : STAT_FATAL_SHORT_WRITE;
    return false;
  }
  written_ = total;
  return true;
}

DecodeEnd Inflate(ByteSource& in, ByteSink& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return DecodeEnd::kDataError;
  std::array<std::uint8_t, kOutPiece> buffer;
  DecodeEnd end = DecodeEnd::kInputEnded;
  for (;;) {
    const std::uint8_t* piece = nullptr;
    const std::size_t n = in.Next(&piece);
    if (n == 0) break;
    z.next_in = const_cast<Bytef*>(piece);
    z.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = inflate(&z, Z_NO_FLUSH);
      const std::size_t produced = buffer.size() - z.avail_out;
      if (produced > 0 && !out.Put(buffer.data(), produced)) {
        inflateEnd(&z);
        return DecodeEnd::kStopped;
      }
    } while (rc == Z_OK && (z.avail_out == 0 || z.avail_in > 0));
    if (rc == Z_STREAM_END) {
      end = DecodeEnd::kEnd;
      break;
    }
    // Z_BUF_ERROR only asks for more input; anything else is bad data.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      end = DecodeEnd::kDataError;
      break;
    }
  }
  inflateEnd(&z);
  return end;
}

DecodeEnd DecodeLzma(ByteSource& in, ByteSink& out) {
  // The five property bytes come first; the checks of the format are made before the
  // library sees them.
  std::array<std::uint8_t, 13> header{};
  std::size_t have = 0;
  const std::uint8_t* piece = nullptr;
  std::size_t n = 0;
  while (have < 5) {
    n = in.Next(&piece);
    if (n == 0) return DecodeEnd::kInputEnded;
    const std::size_t take = std::min<std::size_t>(n, 5 - have);
    std::memcpy(header.data() + have, piece, take);
    have += take;
    piece += take;
    n -= take;
  }
  std::uint32_t dictionary = 0;
  for (int i = 0; i < 4; ++i) dictionary |= std::uint32_t{header[1 + i]} << (8 * i);
  if (header[0] > plugin_limits::kLzmaMaxProperties || dictionary > plugin_limits::kLzmaMaxDictionary)
    return DecodeEnd::kDataError;
  // Then an unknown size: the stream must end with its end mark.
  std::fill(header.begin() + 5, header.end(), 0xFF);

  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&z, plugin_limits::kLzmaMemoryLimit) != LZMA_OK) return DecodeEnd::kDataError;
  std::array<std::uint8_t, kOutPiece> buffer;
  DecodeEnd end = DecodeEnd::kInputEnded;
  bool headerFed = false;
  for (;;) {
    if (headerFed && n == 0) {
      n = in.Next(&piece);
      if (n == 0) break;
    }
    if (!headerFed) {
      z.next_in = header.data();
      z.avail_in = header.size();
    } else {
      z.next_in = piece;
      z.avail_in = n;
      n = 0;
    }
    headerFed = true;
    lzma_ret rc = LZMA_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = buffer.size();
      rc = lzma_code(&z, LZMA_RUN);
      const std::size_t produced = buffer.size() - z.avail_out;
      if (produced > 0 && !out.Put(buffer.data(), produced)) {
        lzma_end(&z);
        return DecodeEnd::kStopped;
      }
    } while (rc == LZMA_OK && (z.avail_out == 0 || z.avail_in > 0));
    if (rc == LZMA_STREAM_END) {
      end = DecodeEnd::kEnd;
      break;
    }
    if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) {
      end = DecodeEnd::kDataError;
      break;
    }
  }
  lzma_end(&z);
  return end;
}

std::uint32_t DecodeWith(std::uint32_t method, cAbstractStream& data, std::uint64_t size, cAbstractStream& target,
                         const Caps& caps) {
  StreamSource in(data, size);
  CappedSink out(target, caps, size);
  DecodeEnd end = DecodeEnd::kDataError;
  switch (method) {
    case kMethodDeflate: end = Inflate(in, out); break;
    case kMethodBzip2: end = DecodeBzip2Variant(in, out); break;
    case kMethodLzma: end = DecodeLzma(in, out); break;
    default: return STAT_FAILED;
  }
  if (end == DecodeEnd::kEnd) return STAT_OK;
  if (end == DecodeEnd::kStopped && out.status() != STAT_OK) return out.status();
  return STAT_FAILED;
}

}  // namespace setupunpack
