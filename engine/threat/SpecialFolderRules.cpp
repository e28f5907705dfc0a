#include "engine/threat/SpecialFolderRules.h"

#include <string>

#include "engine/common/SystemData.h"
#include "platform/text.h"

namespace folder_rules {
namespace {

template <typename Test>
bool AnyTokenFolder(SystemData& sd, const char* token, std::string_view below, Test test) {
  SystemData::TextSet folders;
  sd.GetSpecialFolderList(token, folders);
  if (folders.empty()) folders.emplace(std::string(), std::string());
  for (const auto& entry : folders) {
    std::string place = entry.first;
    place += below;
    if (test(place)) return true;
  }
  return false;
}

}  // namespace

bool StartsWithTokenFolder(SystemData& sd, const char* token, std::string_view below, std::string_view path) {
  return AnyTokenFolder(sd, token, below, [path](const std::string& prefix) {
    return prefix.size() <= path.size() && platform::EqualsNoCase(path.substr(0, prefix.size()), prefix);
  });
}

bool EqualsTokenFolder(SystemData& sd, const char* token, std::string_view below, std::string_view path) {
  return AnyTokenFolder(sd, token, below,
                        [path](const std::string& place) { return platform::EqualsNoCase(path, place); });
}

}  // namespace folder_rules
