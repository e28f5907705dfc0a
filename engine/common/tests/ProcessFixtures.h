// Small builders for the process tests: fixture processes and PE headers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_table.h"
#include "platform/win_types.h"

namespace process_fixtures {

inline platform::FixtureProcess Process(DWORD id, DWORD parent, std::uint64_t created, std::string image) {
  platform::FixtureProcess p;
  p.id = id;
  p.parentId = parent;
  p.creationTime = created;
  p.image = std::move(image);
  return p;
}

inline platform::FixtureModule Module(std::string path, std::uint64_t base, DWORD size = 0x1000) {
  return platform::FixtureModule{std::move(path), base, size, base + 0x100};
}

struct Section {
  DWORD virtualAddress;
  DWORD virtualSize;
};

inline void PutU16(std::vector<BYTE>& b, std::size_t at, WORD v) { std::memcpy(b.data() + at, &v, sizeof v); }
inline void PutU32(std::vector<BYTE>& b, std::size_t at, DWORD v) { std::memcpy(b.data() + at, &v, sizeof v); }

// An image's first bytes: "MZ", e_lfanew, "PE\0\0", the file header with the section
// count and optional header size, and the section table after the optional header.
inline std::vector<BYTE> PeHeaders(std::size_t length, DWORD lfanew, WORD optionalSize,
                                   const std::vector<Section>& sections, WORD sectionCount = 0xFFFF) {
  std::vector<BYTE> b(length, 0);
  if (length < 0x40) return b;
  b[0] = 'M';
  b[1] = 'Z';
  PutU32(b, 0x3C, lfanew);
  if (std::uint64_t{lfanew} + 24 > length) return b;
  std::memcpy(b.data() + lfanew, "PE\0\0", 4);
  PutU16(b, lfanew + 6, sectionCount == 0xFFFF ? static_cast<WORD>(sections.size()) : sectionCount);
  PutU16(b, lfanew + 20, optionalSize);
  std::size_t at = std::size_t{lfanew} + 24 + optionalSize;
  for (const Section& s : sections) {
    if (at + 40 > length) break;
    PutU32(b, at + 8, s.virtualSize);
    PutU32(b, at + 12, s.virtualAddress);
    at += 40;
  }
  return b;
}

}  // namespace process_fixtures
