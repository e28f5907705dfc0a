#include "CompoundFile.h"

#include <algorithm>
#include <cstring>

namespace lurca::cfb {
namespace {

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFAu;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kFree = 0xFFFFFFFFu;
constexpr std::size_t kHeaderDifat = 109;
constexpr std::size_t kEntrySize = 128;

}  // namespace

bool HasSignature(const std::uint8_t* data, std::size_t size) {
  return data != nullptr && size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

bool CompoundFile::Fail(const char* reason) {
  error_ = reason;
  return false;
}

std::uint32_t CompoundFile::Word(std::size_t offset) const {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes_.data() + offset, 4);
  return v;
}

bool CompoundFile::Open(std::vector<std::uint8_t> bytes) {
  bytes_ = std::move(bytes);
  error_.clear();
  fat_.clear();
  miniFat_.clear();
  miniStream_.clear();
  entries_.clear();
  return ReadHeader() && ReadFat() && ReadDirectory() && BuildTree();
}

bool CompoundFile::ReadHeader() {
  if (bytes_.size() < 512 || !HasSignature(bytes_.data(), bytes_.size())) return Fail("no compound-file header");
  std::uint16_t major = 0, order = 0, shift = 0, miniShift = 0;
  std::memcpy(&major, &bytes_[26], 2);
  std::memcpy(&order, &bytes_[28], 2);
  std::memcpy(&shift, &bytes_[30], 2);
  std::memcpy(&miniShift, &bytes_[32], 2);
  if (order != 0xFFFE) return Fail("bad byte order mark");
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return Fail("bad version or sector size");
  if (miniShift != 6) return Fail("bad mini sector size");
  majorVersion_ = major;
  sectorSize_ = 1u << shift;
  miniSectorSize_ = 1u << miniShift;
  miniCutoff_ = Word(56);
  if (bytes_.size() <= sectorSize_) return Fail("no sectors");
  const std::uint64_t body = bytes_.size() - sectorSize_;
  const std::uint64_t count = (body + sectorSize_ - 1) / sectorSize_;
  if (count > kMaxRegular) return Fail("too many sectors");
  sectorCount_ = static_cast<std::uint32_t>(count);
  return true;
}

bool CompoundFile::AppendSector(std::uint32_t n, std::vector<std::uint8_t>& out) const {
  if (n >= sectorCount_) return false;
  const std::uint64_t offset = (std::uint64_t{n} + 1) * sectorSize_;
  const std::uint64_t have = std::min<std::uint64_t>(sectorSize_, bytes_.size() - offset);
  out.insert(out.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
             bytes_.begin() + static_cast<std::ptrdiff_t>(offset + have));
  out.resize(out.size() + (sectorSize_ - have), 0);
  return true;
}

bool CompoundFile::ReadFat() {
  const std::uint32_t fatSectors = Word(44);
  const std::uint32_t difatStart = Word(68);
  const std::uint32_t difatSectors = Word(72);
  if (fatSectors > sectorCount_ || difatSectors > sectorCount_) return Fail("FAT larger than the file");
  std::vector<std::uint32_t> fatList;
  for (std::size_t i = 0; i < kHeaderDifat && fatList.size() < fatSectors; ++i) fatList.push_back(Word(76 + 4 * i));
  // The DIFAT chain: each sector lists FAT sectors and ends with the next one's number.
  std::vector<bool> seen(sectorCount_, false);
  std::uint32_t next = difatStart;
  const std::uint32_t perSector = sectorSize_ / 4 - 1;
  for (std::uint32_t k = 0; fatList.size() < fatSectors; ++k) {
    if (k >= difatSectors || next >= sectorCount_ || seen[next]) return Fail("broken DIFAT chain");
    seen[next] = true;
    const std::size_t at = (std::size_t{next} + 1) * sectorSize_;
    if (at + sectorSize_ > bytes_.size()) return Fail("DIFAT sector past the end");
    for (std::uint32_t i = 0; i < perSector && fatList.size() < fatSectors; ++i) fatList.push_back(Word(at + 4 * i));
    next = Word(at + 4 * perSector);
  }
  std::vector<std::uint8_t> raw;
  raw.reserve(std::size_t{fatSectors} * sectorSize_);
  for (std::uint32_t s : fatList)
    if (!AppendSector(s, raw)) return Fail("FAT sector out of range");
  fat_.resize(raw.size() / 4);
  if (!raw.empty()) std::memcpy(fat_.data(), raw.data(), fat_.size() * 4);
  return true;
}

bool CompoundFile::Chain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::uint64_t max,
                         std::vector<std::uint32_t>& out) const {
  out.clear();
  std::vector<bool> seen(table.size(), false);
  for (std::uint32_t s = start; s != kEndOfChain && out.size() < max;) {
    if (s >= table.size() || seen[s]) return false;  // out of range, free marker, or a cycle
    seen[s] = true;
    out.push_back(s);
    s = table[s];
  }
  return true;
}

bool CompoundFile::ReadDirectory() {
  std::vector<std::uint32_t> chain;
  if (!Chain(fat_, Word(48), sectorCount_, chain) || chain.empty()) return Fail("broken directory chain");
  std::vector<std::uint8_t> raw;
  for (std::uint32_t s : chain)
    if (!AppendSector(s, raw)) return Fail("directory sector out of range");
  const std::size_t count = raw.size() / kEntrySize;
  entries_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = raw.data() + i * kEntrySize;
    DirEntry& d = entries_[i];
    d.type = e[66];
    if (d.type == kUnused) continue;
    if (d.type != kStorage && d.type != kStream && d.type != kRoot) return Fail("bad directory entry type");
    std::uint16_t nameBytes = 0;
    std::memcpy(&nameBytes, e + 64, 2);
    if (nameBytes > 64 || nameBytes % 2 != 0) return Fail("bad directory entry name");
    const std::size_t units = nameBytes >= 2 ? nameBytes / 2 - 1 : 0;
    d.name.resize(units);
    for (std::size_t u = 0; u < units; ++u) d.name[u] = static_cast<char16_t>(e[2 * u] | (e[2 * u + 1] << 8));
    std::memcpy(&d.left, e + 68, 4);
    std::memcpy(&d.right, e + 72, 4);
    std::memcpy(&d.child, e + 76, 4);
    std::memcpy(d.classId, e + 80, 16);
    std::memcpy(&d.start, e + 116, 4);
    std::uint32_t low = 0, high = 0;
    std::memcpy(&low, e + 120, 4);
    std::memcpy(&high, e + 124, 4);
    // Version 3 files may leave garbage in the high half.
    d.size = majorVersion_ == 3 ? low : (std::uint64_t{high} << 32) | low;
  }
  if (entries_.empty() || entries_[0].type != kRoot) return Fail("no root entry");
  // The mini stream is the root's chain; the mini FAT has a chain of its own.
  const DirEntry& root = entries_[0];
  if (root.size > 0) {
    const std::uint64_t sectors = (root.size + sectorSize_ - 1) / sectorSize_;
    if (!Chain(fat_, root.start, sectors, chain) || chain.size() < sectors) return Fail("broken mini stream chain");
    for (std::uint32_t s : chain)
      if (!AppendSector(s, miniStream_)) return Fail("mini stream sector out of range");
    miniStream_.resize(root.size);
  }
  const std::uint32_t miniFatStart = Word(60);
  if (miniFatStart != kEndOfChain && miniFatStart != kFree) {
    if (!Chain(fat_, miniFatStart, sectorCount_, chain)) return Fail("broken mini FAT chain");
    std::vector<std::uint8_t> mraw;
    for (std::uint32_t s : chain)
      if (!AppendSector(s, mraw)) return Fail("mini FAT sector out of range");
    miniFat_.resize(mraw.size() / 4);
    if (!mraw.empty()) std::memcpy(miniFat_.data(), mraw.data(), miniFat_.size() * 4);
  }
  return true;
}

bool CompoundFile::BuildTree() {
  // Each storage's children hang in a binary tree of siblings; walked in order, every
  // entry may be met once only.
  std::vector<bool> used(entries_.size(), false);
  used[0] = true;
  std::vector<std::uint32_t> storages{0};
  while (!storages.empty()) {
    const std::uint32_t parent = storages.back();
    storages.pop_back();
    std::vector<std::uint32_t> stack;
    std::uint32_t at = entries_[parent].child;
    while (at != kNoEntry || !stack.empty()) {
      while (at != kNoEntry) {
        if (at >= entries_.size() || used[at] || entries_[at].type == kUnused || entries_[at].type == kRoot)
          return Fail("bad directory tree");
        used[at] = true;
        stack.push_back(at);
        at = entries_[at].left;
      }
      const std::uint32_t node = stack.back();
      stack.pop_back();
      entries_[node].parent = parent;
      entries_[parent].children.push_back(node);
      if (entries_[node].type == kStorage) storages.push_back(node);
      at = entries_[node].right;
    }
  }
  return true;
}

bool CompoundFile::ReadStream(std::uint32_t index, std::vector<std::uint8_t>& out) const {
  out.clear();
  if (index >= entries_.size() || entries_[index].type != kStream) return false;
  const DirEntry& e = entries_[index];
  if (e.size == 0) return true;
  std::vector<std::uint32_t> chain;
  if (e.size < miniCutoff_) {
    const std::uint64_t sectors = (e.size + miniSectorSize_ - 1) / miniSectorSize_;
    if (!Chain(miniFat_, e.start, sectors, chain) || chain.size() < sectors) return false;
    out.reserve(static_cast<std::size_t>(e.size));
    for (std::uint32_t s : chain) {
      const std::uint64_t at = std::uint64_t{s} * miniSectorSize_;
      if (miniSectorSize_ > miniStream_.size() || at > miniStream_.size() - miniSectorSize_) return false;
      out.insert(out.end(), miniStream_.begin() + static_cast<std::ptrdiff_t>(at),
                 miniStream_.begin() + static_cast<std::ptrdiff_t>(at + miniSectorSize_));
    }
  } else {
    const std::uint64_t sectors = (e.size + sectorSize_ - 1) / sectorSize_;
    // A size the file cannot hold fails before anything is allocated.
    if (sectors > sectorCount_) return false;
    if (!Chain(fat_, e.start, sectors, chain) || chain.size() < sectors) return false;
    out.reserve(static_cast<std::size_t>(e.size));
    for (std::uint32_t s : chain)
      if (!AppendSector(s, out)) return false;
  }
  out.resize(static_cast<std::size_t>(e.size));
  return true;
}

}  // namespace lurca::cfb
