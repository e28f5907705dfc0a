#include "tools/QDBD/WhiteList.h"

#include "platform/text.h"
#include "tools/QDBD/PatternMatch.h"

namespace qdbd {

namespace {

constexpr struct {
  std::string_view name;
  WhiteSection section;
} kSections[] = {
    {"[CRC8]", WhiteSection::Crc8},
    {"[FULLPATH]", WhiteSection::FullPath},
    {"[FULLPATHPATTERN]", WhiteSection::FullPathPattern},
    {"[FILENAME]", WhiteSection::FileName},
    {"[FILENAMEPATTERN]", WhiteSection::FileNamePattern},
    {"[FOLDER]", WhiteSection::Folder},
    {"[IGNOREDTHREATID]", WhiteSection::IgnoredThreatId},
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && platform::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

WhiteRecord WhiteList::AddRecord(std::string_view record) {
  const std::string upper = platform::ToUpperAscii(record);
  if (upper.size() >= 2 && upper.front() == '[' && upper.back() == ']') {
    section_ = WhiteSection::None;
    for (const auto& known : kSections) {
      if (upper == known.name) section_ = known.section;
    }
    return WhiteRecord::SectionLine;
  }
  if (upper.empty() || section_ < WhiteSection::FullPath || section_ > WhiteSection::Folder) {
    return WhiteRecord::Ignored;
  }
  if (section_ == WhiteSection::Folder && upper.back() != '\\') return WhiteRecord::FolderWithoutBackslash;
  entries_.push_back({section_, upper});
  return WhiteRecord::Entry;
}

bool WhiteList::ProtectsFile(std::string_view path, bool* noName) const {
  const std::size_t slash = path.rfind('\\');
  const bool hasName = slash != std::string_view::npos && slash + 1 < path.size();
  if (noName != nullptr) *noName = !hasName;
  const std::string_view name = hasName ? path.substr(slash + 1) : std::string_view();
  for (const WhiteEntry& entry : entries_) {
    switch (entry.section) {
      case WhiteSection::FullPath:
        if (platform::EqualsNoCase(path, entry.text)) return true;
        break;
      case WhiteSection::FullPathPattern:
        if (PatternMatches(entry.text, path, PatternMode::Path)) return true;
        break;
      case WhiteSection::FileName:
        if (hasName && platform::EqualsNoCase(name, entry.text)) return true;
        break;
      case WhiteSection::FileNamePattern:
        if (hasName && PatternMatches(entry.text, name, PatternMode::Name)) return true;
        break;
      case WhiteSection::Folder:
        if (StartsWithNoCase(path, entry.text)) return true;
        break;
      default: break;
    }
  }
  return false;
}

bool WhiteList::ProtectsFolder(std::string_view path) const {
  for (const WhiteEntry& entry : entries_) {
    if (entry.section == WhiteSection::Folder && StartsWithNoCase(path, entry.text)) return true;
  }
  return false;
}

}  // namespace qdbd
