// The white list of the boot-time program (QDWL.dat): what must not be deleted, by whole
// path, path pattern, file name, name pattern or folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qdbd {

enum class WhiteSection {
  None = 0,
  Crc8 = 1,
  FullPath = 2,
  FullPathPattern = 3,
  FileName = 4,
  FileNamePattern = 5,
  Folder = 6,
  IgnoredThreatId = 7,
};

struct WhiteEntry {
  WhiteSection section;
  std::string text;  // upper case
};

enum class WhiteRecord { SectionLine, Entry, Ignored, FolderWithoutBackslash };

class WhiteList {
 public:
  // One trimmed record of the file.
  WhiteRecord AddRecord(std::string_view record);

  // The first entry that matches protects the file; noName tells a path without a file
  // name, which no name entry can match.
  bool ProtectsFile(std::string_view path, bool* noName = nullptr) const;
  bool ProtectsFolder(std::string_view path) const;

  std::size_t Count() const { return entries_.size(); }
  const std::vector<WhiteEntry>& Entries() const { return entries_; }

 private:
  std::vector<WhiteEntry> entries_;
  WhiteSection section_ = WhiteSection::None;
};

}  // namespace qdbd
