#include "RtfCompressor.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "plugins/docsplit/CompressedRtf.h"

namespace docsplit::testkit {
namespace {

constexpr std::size_t kDict = 4096;

std::uint32_t Crc(const std::string& data) {
  static std::uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  std::uint32_t crc = 0;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

void PutWord(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string Header(const std::string& contents, std::size_t raw, const char* type, std::uint32_t crc) {
  std::string out;
  PutWord(out, static_cast<std::uint32_t>(contents.size() + 12));
  PutWord(out, static_cast<std::uint32_t>(raw));
  out.append(type, 4);
  PutWord(out, crc);
  return out + contents;
}

}  // namespace

std::string CompressRtf(const std::string& raw, bool usePrefix) {
  std::uint8_t dict[kDict] = {};
  std::memcpy(dict, kRtfPrefix, kRtfPrefixSize);
  std::vector<int> last(65536, -1);  // where a byte pair last started in the dictionary
  std::size_t write = kRtfPrefixSize;
  auto put = [&](std::uint8_t c) {
    dict[write] = c;
    const std::size_t prev = (write + kDict - 1) % kDict;
    last[(dict[prev] << 8) | c] = static_cast<int>(prev);
    write = (write + 1) % kDict;
  };
  if (usePrefix)
    for (std::size_t i = 1; i < kRtfPrefixSize; ++i) last[(dict[i - 1] << 8) | dict[i]] = static_cast<int>(i - 1);

  std::string tokens;
  std::size_t controlAt = 0;
  int bit = 8;
  auto token = [&](bool reference) {
    if (bit == 8) {
      controlAt = tokens.size();
      tokens += '\0';
      bit = 0;
    }
    if (reference) tokens[controlAt] = static_cast<char>(tokens[controlAt] | (1 << bit));
    ++bit;
  };
  const auto* in = reinterpret_cast<const std::uint8_t*>(raw.data());
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t best = 0, at = 0;
    if (i + 1 < raw.size()) {
      const int p = last[(in[i] << 8) | in[i + 1]];
      if (p >= 0 && static_cast<std::size_t>(p) != write) {
        // The decoder copies byte by byte, so a match may run into what it writes itself.
        std::size_t n = 0;
        while (n < 17 && i + n < raw.size()) {
          const std::size_t from = (p + n) % kDict;
          const std::size_t ahead = (from + kDict - write) % kDict;
          const std::uint8_t c = ahead < n ? in[i + ahead] : dict[from];
          if (c != in[i + n]) break;
          ++n;
        }
        if (n >= 2) {
          best = n;
          at = static_cast<std::size_t>(p);
        }
      }
    }
    if (best >= 2) {
      token(true);
      tokens += static_cast<char>(at >> 4);
      tokens += static_cast<char>(((at & 15) << 4) | (best - 2));
      for (std::size_t k = 0; k < best; ++k) put(in[i + k]);
      i += best;
    } else {
      token(false);
      tokens += static_cast<char>(in[i]);
      put(in[i]);
      ++i;
    }
  }
  // The end marker: a reference to the write position.
  token(true);
  tokens += static_cast<char>(write >> 4);
  tokens += static_cast<char>((write & 15) << 4);
  return Header(tokens, raw.size(), "LZFu", Crc(tokens));
}

std::string StoreRtf(const std::string& raw) { return Header(raw, raw.size(), "MELA", 0); }

}  // namespace docsplit::testkit
