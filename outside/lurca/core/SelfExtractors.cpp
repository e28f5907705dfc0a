#include "SelfExtractors.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace lurca {
namespace {

// The bytes looked at past the program's end: self-extractors may keep their settings there.
constexpr std::size_t kWindow = 64 * 1024;
// Headers of more entries than these are no program a self-extractor is built on.
constexpr std::uint32_t kMaxHeaders = 4096;

std::uint64_t Le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A program cut short (a piece past the object's end) carries nothing behind it.
constexpr std::uint64_t kCut = UINT64_MAX;

// The end of a table of count entries of entrySize bytes at offset, 0 when there is none, or
// kCut when it does not fit in the object; its bytes read into table.
std::uint64_t ReadTable(const ReadObjectAt& read, std::uint64_t size, std::uint64_t offset, std::uint64_t count,
                        std::uint64_t entrySize, std::vector<std::uint8_t>& table) {
  if (count == 0) return 0;
  if (count > kMaxHeaders || entrySize == 0 || entrySize > 256) return kCut;
  const std::uint64_t bytes = count * entrySize;
  if (offset > size || bytes > size - offset) return kCut;
  table.resize(static_cast<std::size_t>(bytes));
  if (read(offset, table.data(), table.size()) != table.size()) return kCut;
  return offset + bytes;
}

// The end of an ELF program's image: its headers, its segments and sections with bytes in the
// file; 0 when the headers do not hold, kCut when a piece lies past the object's end.
std::uint64_t ElfEnd(const ReadObjectAt& read, std::uint64_t size, const std::uint8_t* h) {
  const bool wide = h[4] == 2;
  if ((h[4] != 1 && h[4] != 2) || h[5] != 1) return 0;  // 32 or 64 bits, little-endian
  const std::uint64_t phoff = wide ? Le(h + 0x20, 8) : Le(h + 0x1C, 4);
  const std::uint64_t shoff = wide ? Le(h + 0x28, 8) : Le(h + 0x20, 4);
  const std::uint64_t phentsize = Le(h + (wide ? 0x36 : 0x2A), 2), phnum = Le(h + (wide ? 0x38 : 0x2C), 2);
  const std::uint64_t shentsize = Le(h + (wide ? 0x3A : 0x2E), 2), shnum = Le(h + (wide ? 0x3C : 0x30), 2);
  std::vector<std::uint8_t> table;
  std::uint64_t end = wide ? 64 : 52;
  const std::uint64_t programs = ReadTable(read, size, phoff, phnum, phentsize, table);
  if (programs == kCut) return kCut;
  end = std::max(end, programs);
  for (std::size_t at = 0; programs != 0 && at + (wide ? 0x28 : 0x14) <= table.size(); at += phentsize) {
    const std::uint64_t offset = wide ? Le(&table[at + 8], 8) : Le(&table[at + 4], 4);
    const std::uint64_t filesz = wide ? Le(&table[at + 0x20], 8) : Le(&table[at + 16], 4);
    if (offset > size || filesz > size - offset) return kCut;
    end = std::max(end, offset + filesz);
  }
  const std::uint64_t sections = ReadTable(read, size, shoff, shnum, shentsize, table);
  if (sections == kCut) return kCut;
  end = std::max(end, sections);
  for (std::size_t at = 0; sections != 0 && at + (wide ? 0x28 : 0x18) <= table.size(); at += shentsize) {
    if (Le(&table[at + 4], 4) == 8) continue;  // no bytes in the file
    const std::uint64_t offset = wide ? Le(&table[at + 0x18], 8) : Le(&table[at + 0x10], 4);
    const std::uint64_t bytes = wide ? Le(&table[at + 0x20], 8) : Le(&table[at + 0x14], 4);
    if (offset > size || bytes > size - offset) return kCut;
    end = std::max(end, offset + bytes);
  }
  return end;
}

// The end of a Windows program's image: the last of its sections' bytes in the file.
std::uint64_t PeEnd(const ReadObjectAt& read, std::uint64_t size, const std::uint8_t* h) {
  const std::uint64_t pe = Le(h + 0x3C, 4);
  std::uint8_t coff[24];
  if (pe > size || sizeof coff > size - pe || read(pe, coff, sizeof coff) != sizeof coff) return 0;
  if (std::string_view(reinterpret_cast<const char*>(coff), 4) != std::string_view("PE\0\0", 4)) return 0;
  const std::uint64_t count = Le(coff + 6, 2);
  std::vector<std::uint8_t> table;
  const std::uint64_t headersEnd = ReadTable(read, size, pe + sizeof coff + Le(coff + 20, 2), count, 40, table);
  if (headersEnd == kCut) return kCut;
  std::uint64_t end = headersEnd;
  for (std::size_t at = 0; headersEnd != 0 && at + 40 <= table.size(); at += 40) {
    const std::uint64_t bytes = Le(&table[at + 16], 4), offset = Le(&table[at + 20], 4);
    if (offset > size || bytes > size - offset) return kCut;
    end = std::max(end, offset + bytes);
  }
  return end;
}

}  // namespace

std::uint64_t ArchiveBehindProgram(const ReadObjectAt& read, std::uint64_t size) {
  std::uint8_t h[64] = {};
  if (size < sizeof h || read(0, h, sizeof h) != sizeof h) return 0;
  const std::string_view magic(reinterpret_cast<const char*>(h), 4);
  std::uint64_t end = 0;
  if (magic == std::string_view("\x7F\x45LF", 4)) {
    end = ElfEnd(read, size, h);
  } else if (magic.starts_with("MZ")) {
    end = PeEnd(read, size, h);
  }
  // A program that ends where the object does, or past it, carries nothing.
  if (end == 0 || end >= size) return 0;
  std::vector<std::uint8_t> window(static_cast<std::size_t>(std::min<std::uint64_t>(size - end, kWindow)));
  window.resize(read(end, window.data(), window.size()));
  const std::string_view bytes(reinterpret_cast<const char*>(window.data()), window.size());
  static constexpr std::array<std::string_view, 3> kSignatures = {std::string_view("7z\xBC\xAF\x27\x1C", 6),
                                                                  std::string_view("Rar!\x1A\x07", 6),
                                                                  std::string_view("MSCF\0\0\0\0", 8)};
  std::size_t first = std::string_view::npos;
  for (const std::string_view s : kSignatures) first = std::min(first, bytes.find(s));
  return first == std::string_view::npos ? 0 : end + first;
}

}  // namespace lurca
