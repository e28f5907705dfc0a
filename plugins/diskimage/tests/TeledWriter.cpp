#include "TeledWriter.h"

#include <algorithm>
#include <vector>

#include "plugins/diskimage/Lzhuf.h"

namespace teledtest {
namespace {

std::uint16_t Crc16(const std::string& bytes) {
  std::uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0xA097 : crc << 1);
  }
  return crc;
}

void Word(std::string& out, std::uint16_t w) {
  out += static_cast<char>(w & 0xFF);
  out += static_cast<char>(w >> 8);
}

class BitWriter {
 public:
  void Bit(int b) {
    current_ = static_cast<std::uint8_t>((current_ << 1) | (b & 1));
    if (++count_ == 8) {
      out_ += static_cast<char>(current_);
      current_ = 0;
      count_ = 0;
    }
  }
  void Bits(unsigned value, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((value >> i) & 1);
  }
  std::string Finish() {
    while (count_ != 0) Bit(0);
    return out_;
  }

 private:
  std::string out_;
  std::uint8_t current_ = 0;
  int count_ = 0;
};

void EncodeSymbol(diskimage::LzhufModel& model, BitWriter& bits, int symbol) {
  using M = diskimage::LzhufModel;
  std::vector<int> path;
  int k = model.parent[symbol + M::kTable];
  // From the leaf up: each node's parity says which child it is.
  do {
    path.push_back(k & 1);
    k = model.parent[k];
  } while (k != M::kRoot);
  for (auto it = path.rbegin(); it != path.rend(); ++it) bits.Bit(*it);
  model.Update(symbol);
}

void EncodePosition(BitWriter& bits, int position) {
  using M = diskimage::LzhufModel;
  const int high = position >> 6;
  int first = 0;
  while (M::DCode(first) != high) ++first;
  const int length = M::DLen(first);
  bits.Bits(static_cast<unsigned>(first >> (8 - length)), length);
  bits.Bits(static_cast<unsigned>(position & 0x3F), 6);
}

}  // namespace

std::string LzhufEncode(const std::string& input) {
  using M = diskimage::LzhufModel;
  M model;
  BitWriter bits;
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t run = 1;
    while (i > 0 && i + run - 1 < input.size() && input[i + run - 1] == input[i - 1] && run <= M::kMaxMatch) ++run;
    --run;
    if (i > 0 && run > M::kThreshold) {
      // A copy of the byte just written: position 0 is the one before the write position.
      const std::size_t length = std::min<std::size_t>(run, M::kMaxMatch);
      EncodeSymbol(model, bits, static_cast<int>(length) + 255 - M::kThreshold);
      EncodePosition(bits, 0);
      i += length;
    } else {
      EncodeSymbol(model, bits, static_cast<unsigned char>(input[i]));
      ++i;
    }
  }
  return bits.Finish();
}

std::string EncodeSector(std::uint8_t encoding, const std::string& data) {
  std::string out;
  if (encoding == 0) return data;
  if (encoding == 1) {
    // Pairs: count of the 2-byte pattern.
    for (std::size_t i = 0; i < data.size();) {
      const std::string pattern = data.substr(i, 2);
      std::size_t count = 1;
      while (i + 2 * count + 1 < data.size() && data.compare(i + 2 * count, 2, pattern) == 0 && count < 0xFFFF) ++count;
      Word(out, static_cast<std::uint16_t>(count));
      out += pattern;
      if (pattern.size() < 2) out += '\0';
      i += 2 * count;
    }
    return out;
  }
  // Encoding 2: repeated 2-byte patterns (kind 1) and literal runs.
  for (std::size_t i = 0; i < data.size();) {
    std::size_t repeat = 1;
    while (i + 2 * repeat + 1 < data.size() && data.compare(i + 2 * repeat, 2, data, i, 2) == 0 && repeat < 255)
      ++repeat;
    if (repeat > 2) {
      out += '\x01';
      out += static_cast<char>(repeat);
      out += data.substr(i, 2);
      i += 2 * repeat;
    } else {
      const std::size_t n = std::min<std::size_t>(data.size() - i, 2);
      out += '\0';
      out += static_cast<char>(n);
      out += data.substr(i, n);
      i += n;
    }
  }
  return out;
}

std::string Write(const Image& image) {
  std::string header = image.signature.substr(0, 2);
  header += static_cast<char>(image.volume);
  header += '\0';    // check signature
  header += '\x15';  // version 2.1
  header += '\0';    // data rate
  header += '\x01';  // drive type
  header += static_cast<char>(image.comment.empty() ? 0x00 : 0x80);
  header += '\0';    // DOS allocation
  header += '\x01';  // one side
  Word(header, Crc16(header));

  std::string body;
  if (!image.comment.empty()) {
    std::string block;
    Word(block, static_cast<std::uint16_t>(image.comment.size()));
    block += std::string("\x5A\x01\x0C\x0C\x00\x00", 6);  // 1990-02-12
    block += image.comment;
    Word(body, Crc16(block));
    body += block;
  }
  std::string track;
  track += static_cast<char>(image.sectors.size());
  track += '\0';
  track += '\0';
  track += static_cast<char>(Crc16(track) & 0xFF);
  body += track;
  for (const Sector& s : image.sectors) {
    std::string sh;
    sh += '\0';
    sh += '\0';
    sh += static_cast<char>(s.number);
    sh += static_cast<char>(s.sizeCode);
    sh += '\0';
    sh += static_cast<char>(Crc16(s.data) & 0xFF);
    body += sh;
    const std::string encoded = image.rawBlock ? image.block : EncodeSector(s.encoding, s.data);
    Word(body, static_cast<std::uint16_t>(encoded.size() + 1));
    body += static_cast<char>(s.encoding);
    body += encoded;
  }
  body += '\xFF';  // end of image
  if (!image.signature.empty() && image.signature[0] == 't') body = LzhufEncode(body);
  return header + body;
}

}  // namespace teledtest
