#include "engine/cleaner/BootWhiteList.h"

#include <string>

#include "engine/threat/RebootCleanerSetup.h"

namespace {

struct Section {
  std::uint32_t matchKind;
  const char* header;
  WhitelistText form;
};

constexpr Section kSections[] = {
    {2, "[FullPath]", WhitelistText::kFilePath}, {3, "[FullPathPattern]", WhitelistText::kFilePath},
    {4, "[FileName]", WhitelistText::kAsGiven},  {5, "[FileNamePattern]", WhitelistText::kAsGiven},
    {6, "[Folder]", WhitelistText::kFolderPath},
};

bool IsKnownGood(std::uint32_t knownType) { return knownType == 1 || knownType == 4; }

}  // namespace

NextBootWhiteListFile& GetNextBootWhiteListFile() {
  static NextBootWhiteListFile file;
  return file;
}

bool NextBootWhiteListFile::Write(const std::vector<UserKnownMatch>& entities,
                                  const std::vector<std::int32_t>& ignoredIds) {
  std::lock_guard lock(mutex_);
  RebootCleanerSetup setup;
  if (!setup.OpenWhitelistFile()) return false;
  for (const Section& section : kSections) {
    bool headerWritten = false;
    for (const UserKnownMatch& entity : entities) {
      if (entity.matchKind != section.matchKind || !IsKnownGood(entity.knownType) || entity.text.empty()) continue;
      // A pattern for any drive keeps its wild cards; the boot-time program reads its
      // drive part as "\*\*".
      std::string line;
      if (section.matchKind == 3 && (entity.text[0] == '*' || entity.text[0] == '?')) {
        const std::string pattern = "\\*\\*" + (entity.text.size() > 2 ? entity.text.substr(2) : std::string());
        setup.WhitelistEntryLine(pattern.c_str(), WhitelistText::kAsGiven, line);
      } else if (!setup.WhitelistEntryLine(entity.text.c_str(), section.form, line)) {
        continue;  // no section header for an entry that is refused
      }
      if (!headerWritten) {
        setup.WriteWhitelistLine(section.header);
        headerWritten = true;
      }
      setup.WriteWhitelistLine(line.c_str());
    }
  }
  bool headerWritten = false;
  for (std::int32_t id : ignoredIds) {
    if (id == 0) continue;
    if (!headerWritten) {
      setup.WriteWhitelistLine("[IgnoredThreatId]");
      headerWritten = true;
    }
    setup.AddWhitelistEntry(std::to_string(static_cast<std::uint32_t>(id)).c_str(), WhitelistText::kAsGiven);
  }
  return setup.CloseWhitelistFile() != FALSE;
}
