// A reader of OLE compound files, held whole in memory: header, FAT (with its DIFAT
// chain), mini FAT, mini stream and the directory tree. Every sector chain is bounded by
// the file's sector count and checked for cycles; a file whose header, FAT or directory
// does not hold together is refused, a stream whose chain is broken cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lurca::cfb {

inline constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;

enum EntryType : std::uint8_t { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };

struct DirEntry {
  std::u16string name;  // as stored, without the terminator
  std::uint8_t type = kUnused;
  std::uint32_t left = kNoEntry, right = kNoEntry, child = kNoEntry;
  std::uint8_t classId[16] = {};
  std::uint32_t start = 0;
  std::uint64_t size = 0;
  // Filled from the tree: the storage holding it, and its children in directory order.
  std::uint32_t parent = kNoEntry;
  std::vector<std::uint32_t> children;
};

// The first eight bytes of every compound file.
bool HasSignature(const std::uint8_t* data, std::size_t size);

class CompoundFile {
 public:
  // Parses the file; the bytes are copied. False (with a reason) when refused.
  bool Open(std::vector<std::uint8_t> bytes);
  const std::string& error() const { return error_; }

  const std::vector<DirEntry>& entries() const { return entries_; }
  // The bytes of a stream entry; false when it is no stream or its chain is broken.
  bool ReadStream(std::uint32_t index, std::vector<std::uint8_t>& out) const;

 private:
  bool Fail(const char* reason);
  bool ReadHeader();
  bool ReadFat();
  bool ReadDirectory();
  bool BuildTree();
  // Follows a chain of the table (FAT or mini FAT) from start, at most max links.
  bool Chain(const std::vector<std::uint32_t>& table, std::uint32_t start, std::uint64_t max,
             std::vector<std::uint32_t>& out) const;
  // Appends sector n (zero-filled past the end of a short last sector).
  bool AppendSector(std::uint32_t n, std::vector<std::uint8_t>& out) const;
  std::uint32_t Word(std::size_t offset) const;

  std::vector<std::uint8_t> bytes_;
  std::string error_;
  std::uint32_t sectorSize_ = 512;
  std::uint32_t miniSectorSize_ = 64;
  std::uint32_t miniCutoff_ = 4096;
  std::uint32_t sectorCount_ = 0;
  std::uint32_t majorVersion_ = 3;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> miniFat_;
  std::vector<std::uint8_t> miniStream_;
  std::vector<DirEntry> entries_;
};

}  // namespace lurca::cfb
